/*
 * Exercises the skinned controls through real mouse clicks and signals. Radio buttons untick the
 * others only within their own group and stay ticked when clicked again. A push button never stays
 * checked or keeps a pressed look. The combo box's trailing editor item either restores the
 * previous choice or runs the editor and keeps the edited list, and a flashing label changes phase
 * on a timer.
 */
#include "widgets/SkinnedControls.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QWidget>

using tsl::CFxButton;

TEST(FxButton, RadioGroupUnticksTheOthersAndPushNeverTicks) {
    QWidget dialog;
    CFxButton a("A", &dialog, CFxButton::Kind::Radio), b("B", &dialog, CFxButton::Kind::Radio);
    CFxButton other("C", &dialog, CFxButton::Kind::Radio);
    // Only other moves to group 2; the later checks show it sits outside the group that a and b
    // share.
    other.SetRadioGroup(2);
    CFxButton push("P", &dialog);
    // QTest clicks at a widget's centre, so each button needs a real size for the click to land
    // inside it.
    for (QWidget* w : {static_cast<QWidget*>(&a), static_cast<QWidget*>(&b),
                       static_cast<QWidget*>(&other), static_cast<QWidget*>(&push)})
        w->resize(40, 20);
    dialog.show();
    int clicks = 0;
    // Only a is counted, so the expected count of 1 shows the click on other did not reach a.
    QObject::connect(&a, &QAbstractButton::clicked, [&] { ++clicks; });
    QTest::mouseClick(&a, Qt::LeftButton);
    QTest::mouseClick(&other, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(a.isChecked());
    EXPECT_EQ(clicks, 1);
    QTest::mouseClick(&b, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(b.isChecked());
    EXPECT_FALSE(a.isChecked());
    EXPECT_TRUE(other.isChecked());        // another group
    QTest::mouseClick(&b, Qt::LeftButton); // a ticked radio stays ticked
    EXPECT_TRUE(b.isChecked());
    QTest::mouseClick(&push, Qt::LeftButton);
    EXPECT_FALSE(push.isChecked());
    EXPECT_NE(push.CurrentLook(), tsl::ButtonLook::Pressed);
    push.setEnabled(false);
    EXPECT_EQ(push.CurrentLook(), tsl::ButtonLook::Disabled);
}

TEST(MyComboBox, EditorItemRunsTheEditorAndKeepsTheChoice) {
    tsl::CMyComboBox box;
    box.SetTexts({"A", "B"}, "编辑...");
    EXPECT_EQ(box.count(), 3);
    QString chosen;
    QObject::connect(&box, &tsl::CMyComboBox::textChosen, [&](const QString& t) { chosen = t; });
    box.setCurrentIndex(1);
    // setCurrentIndex does not emit activated, so the signal is emitted by hand as a user pick
    // would emit it.
    emit box.activated(1);
    EXPECT_EQ(chosen, "B");
    // Without an editor the previous choice comes back.
    box.setCurrentIndex(2);
    emit box.activated(2);
    EXPECT_EQ(box.currentText(), "B");
    box.SetEditor([](QStringList& l) {
        l << "C";
        return true;
    });
    // With an editor set, picking the editor item appends C, and the editor item moves to stay
    // last, at index 3.
    box.setCurrentIndex(2);
    emit box.activated(2);
    EXPECT_EQ(box.Texts(), (QStringList{"A", "B", "C"}));
    EXPECT_EQ(box.itemText(3), "编辑...");
}

TEST(Label, FlashingTogglesEveryHalfSecond) {
    tsl::CLabel label("x");
    label.SetFontSize(8).SetFontBold(true).SetTextColour(Qt::red).SetBackground(Qt::white);
    EXPECT_TRUE(label.font().bold());
    label.FlashText(true);
    const bool before = label.FlashPhase();
    // 600 ms covers one half-second toggle, and qWait runs the event loop so the timer can fire.
    QTest::qWait(600);
    EXPECT_NE(label.FlashPhase(), before);
    label.FlashText(false);
}
