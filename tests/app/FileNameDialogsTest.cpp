/*
 * Drives the free-name dialog and the prefix-list dialog directly, with no main window. Each table
 * row types a text, calls accept(), and checks whether the dialog was accepted, which single
 * message the recorder caught, and what is left in the edit. The free-name dialog is checked
 * through Name() and Edit(), the prefix-list dialog through Prefixes() and ListText(). A Recorder
 * set as notifier takes the place of message boxes, so refusals can be counted and compared as
 * text.
 */
#include "FileNameDialogs.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPlainTextEdit>

namespace {

// Keeps each message text in arrival order and drops the second argument, so a test can compare
// exact texts and count them.
struct Recorder : tsl::INotifier {
    std::vector<std::string> messages;
    void Message(const std::string& text, const std::string&) override { messages.push_back(text); }
};

// One refusal text, shared by every row that has a forbidden character, a control character, or
// the names "." or "..", in either dialog.
const std::string kForbidden = "文件名中不能包含下列任何字符:\n/ \\ : * ? < > |";

TEST(FileNameDialogs, FreeNamesAcceptedAndRefused) {
    struct Case {
        const char* typed;
        bool accepted;
        std::string message; // when refused
        bool cleared;        // the edit is emptied
    } cases[] = {
        {"Vertrag 2024", true, "", false},
        {"   ", true, "", false}, // spaces alone are a name, kept as typed
        {"报告.final", true, "", false},
        {"", false, "文件名不能为空！", false},
        {"a:b", false, kForbidden, true},
        {"../up", false, kForbidden, true},
        {"sub/name", false, kForbidden, true},
        {"back\\slash", false, kForbidden, true},
        {"what?", false, kForbidden, true},
        {"star*", false, kForbidden, true},
        {"<tag>", false, kForbidden, true},
        {"pipe|", false, kForbidden, true},
        {".", false, kForbidden, true},
        {"..", false, kForbidden, true},
        {"tab\there", false, kForbidden, true},
        {"line\nbreak", false, kForbidden, true},
        {"del\x7f", false, kForbidden, true},
    };
    // Each row gets a fresh dialog and recorder, so a message or a cleared edit from one row
    // cannot leak into the next.
    for (const Case& c : cases) {
        Recorder notes;
        tsl::CCustomFileNameDlg dlg;
        dlg.SetNotifier(&notes);
        dlg.Edit()->setText(QString::fromUtf8(c.typed));
        dlg.accept();
        EXPECT_EQ(dlg.result() == QDialog::Accepted, c.accepted) << c.typed;
        if (c.accepted) {
            EXPECT_EQ(dlg.Name(), QString::fromUtf8(c.typed));
            EXPECT_TRUE(notes.messages.empty()) << c.typed;
        } else {
            ASSERT_EQ(notes.messages.size(), 1u) << c.typed;
            EXPECT_EQ(notes.messages[0], c.message) << c.typed;
            // An empty edit is expected when the row says cleared, or when nothing was typed. For
            // example, "" is refused with the empty-name message and its edit stays empty even
            // though cleared is false, while "a:b" is refused with kForbidden and its edit is
            // emptied.
            EXPECT_EQ(dlg.Edit()->text().isEmpty(), c.cleared || !*c.typed) << c.typed;
        }
    }
}

TEST(FileNameDialogs, PrefixListsAcceptedAndRefused) {
    struct Case {
        const char* typed;
        QStringList prefixes; // empty: refused
        std::string message;
    } cases[] = {
        {"A|B|C", {"A", "B", "C"}, ""},
        {"IMG", {"IMG"}, ""},
        {"扫描|合同 ", {"扫描", "合同 "}, ""},
        {"A||C", {}, "文件名前缀格式不正确！"},
        {"|A", {}, "文件名前缀格式不正确！"},
        {"A|", {}, "文件名前缀格式不正确！"},
        {"", {}, "文件名前缀格式不正确！"},
        {"A|../B", {}, kForbidden},
        {"A|B\nC", {}, kForbidden},
    };
    for (const Case& c : cases) {
        Recorder notes;
        // Built with "OLD" as the current list, which the edit must show before the row's text
        // replaces it.
        tsl::CDialogFileName dlg(QStringLiteral("OLD"));
        dlg.SetNotifier(&notes);
        EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8("编辑"));
        EXPECT_EQ(dlg.Edit()->toPlainText(), QStringLiteral("OLD"));
        dlg.Edit()->setPlainText(QString::fromUtf8(c.typed));
        dlg.accept();
        // Whether a row is accepted is read from the table: an empty prefix list marks a refused
        // row, so no row can expect an accepted empty list.
        const bool accepted = !c.prefixes.isEmpty();
        EXPECT_EQ(dlg.result() == QDialog::Accepted, accepted) << c.typed;
        if (accepted) {
            // The split keeps spaces inside a part, as "合同 " shows. "A||C", "|A", "A|" and "" all
            // have an empty part and get the format message, while "A|../B" and "A|B\nC" get
            // kForbidden.
            EXPECT_EQ(dlg.Prefixes(), c.prefixes) << c.typed;
            EXPECT_EQ(dlg.ListText(), QString::fromUtf8(c.typed));
            EXPECT_TRUE(notes.messages.empty());
        } else {
            ASSERT_EQ(notes.messages.size(), 1u) << c.typed;
            EXPECT_EQ(notes.messages[0], c.message) << c.typed;
            // A refused list leaves ListText empty rather than holding the typed text.
            EXPECT_TRUE(dlg.ListText().isEmpty());
        }
    }
}

} // namespace
