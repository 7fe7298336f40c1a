#pragma once
// Controls that draw themselves: picture buttons with a look per state (CFxButton), labels
// with their own font and colours (CLabel), flat group frames (CXPGroupBox) and the prefix
// drop-down whose last item opens the prefix list editor (CMyComboBox). Every command still
// arrives as the ordinary clicked/activated signal of the control.

#include "widgets/Skin.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QTimer>

#include <array>
#include <functional>

namespace tsl {

class CFxButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Kind { Push, Check, Radio };

    explicit CFxButton(const QString& text = {}, QWidget* parent = nullptr, Kind kind = Kind::Push);

    Kind ButtonKind() const { return kind_; }
    // A null picture leaves that state's picture unset (the normal picture is used).
    void SetPictures(const QImage& normal, const QImage& hovered, const QImage& pressed);
    void SetDisabledPicture(const QImage& picture);
    // An invalid colour means "not set".
    void SetStateColours(ButtonLook look, const QColor& background, const QColor& text);
    void CopyNormalColours();
    void SetTooltipText(const QString& text) { setToolTip(text); }
    // Radio buttons of one group number under the same parent untick each other.
    void SetRadioGroup(int group) { group_ = group; }
    int RadioGroup() const { return group_; }
    // Sounds for the hover and press states, played through the sound hook (asynchronous).
    void SetSound(ButtonLook look, const QString& file);
    static void SetSoundPlayer(std::function<void(const QString&)> player);

    ButtonLook CurrentLook() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void nextCheckState() override;
    void checkStateSet() override;

private:
    void OnTicked();
    void UntickFromGroup();

    Kind kind_;
    bool hover_ = false;
    int group_ = 0;
    std::array<QImage, 4> pictures_;
    std::array<QColor, 4> backgrounds_;
    std::array<QColor, 4> textColours_;
    std::array<QString, 4> sounds_;
};

class CLabel : public QLabel {
    Q_OBJECT
public:
    explicit CLabel(const QString& text = {}, QWidget* parent = nullptr);

    CLabel& SetText(const QString& text);
    CLabel& SetTextColour(const QColor& colour);
    CLabel& SetBackground(const QColor& colour); // invalid colour: transparent
    CLabel& SetFontName(const QString& face);
    CLabel& SetFontSize(int points);
    CLabel& SetFontBold(bool bold);
    CLabel& SetFontItalic(bool italic);
    CLabel& SetFontUnderline(bool underline);
    CLabel& SetBorder(bool border);
    CLabel& SetSunken(bool sunken);
    CLabel& FlashText(bool on);
    CLabel& FlashBackground(bool on);
    CLabel& SetLabelCursor(const QCursor& cursor);

    bool FlashPhase() const { return flashPhase_; }

private:
    void ApplyStyle();

    QColor text_ = Qt::black;
    QColor background_;
    bool border_ = false;
    bool sunken_ = false;
    bool flashText_ = false;
    bool flashBackground_ = false;
    bool flashPhase_ = false;
    QTimer flashTimer_;
};

class CXPGroupBox : public QGroupBox {
    Q_OBJECT
public:
    explicit CXPGroupBox(const QString& title = {}, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

class CMyComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit CMyComboBox(QWidget* parent = nullptr);

    // The texts shown; the last item of the list is always the editor item.
    void SetTexts(const QStringList& texts, const QString& editorItem);
    QStringList Texts() const { return texts_; }
    // Runs the list editor; returns true with the new list when the user accepted.
    void SetEditor(std::function<bool(QStringList& texts)> editor) { editor_ = std::move(editor); }
    bool IsEditorItem(int index) const { return index >= 0 && index == count() - 1; }

signals:
    // A real entry was chosen.
    void textChosen(const QString& text);
    // The list was replaced by the editor.
    void textsEdited(const QStringList& texts);

private:
    void OnActivated(int index);

    QStringList texts_;
    QString editorItem_;
    int lastRealIndex_ = -1;
    std::function<bool(QStringList&)> editor_;
};

} // namespace tsl
