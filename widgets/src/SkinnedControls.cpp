/*
 * Implements skinned Qt controls: a picture-and-colour button that works as a push, check or radio
 * button, a label with chainable setters and timer-driven flashing, a group box with a rounded
 * frame, and a combo box whose extra last item runs an editor over its list. CFxButton keeps
 * per-look arrays of pictures, backgrounds, text colours and sounds indexed by ButtonLook, and
 * CurrentLook picks the slot at paint time. Radio buttons sharing a parent and group untick each
 * other through queued calls. One function-local sound player is shared by every button. CLabel
 * sends each colour, border and flash change through ApplyStyle, which rebuilds the palette and
 * frame.
 */
#include "widgets/SkinnedControls.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionGroupBox>

namespace tsl {

namespace {
// Function-local static so every CFxButton shares one player; it stays empty until SetSoundPlayer
// sets it, and callers test it before calling.
std::function<void(const QString&)>& SoundPlayer() {
    static std::function<void(const QString&)> player;
    return player;
}
// The look value is used directly as the array index; paintEvent and CopyNormalColours treat slot
// 0 as the fallback for the others.
int Slot(ButtonLook look) {
    return static_cast<int>(look);
}
} // namespace

// ---------------------------------------------------------------------------------------------
CFxButton::CFxButton(const QString& text, QWidget* parent, Kind kind)
    : QAbstractButton(parent), kind_(kind) {
    setText(text);
    // Check and radio kinds must be checkable so QAbstractButton tracks the checked state and
    // calls nextCheckState on a click.
    setCheckable(kind != Kind::Push);
    // Hover attribute plus mouse tracking make enter and leave events arrive so hover_ stays
    // current.
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    setFocusPolicy(Qt::TabFocus);
}

// Null images are skipped, so a caller can replace one look and keep the rest; SetDisabledPicture,
// by contrast, stores even a null image.
void CFxButton::SetPictures(const QImage& normal, const QImage& hovered, const QImage& pressed) {
    if (!normal.isNull())
        pictures_[Slot(ButtonLook::Normal)] = normal;
    if (!hovered.isNull())
        pictures_[Slot(ButtonLook::Hovered)] = hovered;
    if (!pressed.isNull())
        pictures_[Slot(ButtonLook::Pressed)] = pressed;
    update();
}

void CFxButton::SetDisabledPicture(const QImage& picture) {
    pictures_[Slot(ButtonLook::Disabled)] = picture;
    update();
}

void CFxButton::SetStateColours(ButtonLook look, const QColor& background, const QColor& text) {
    backgrounds_[Slot(look)] = background;
    textColours_[Slot(look)] = text;
    update();
}

void CFxButton::CopyNormalColours() {
    // Fills slots 1 to 3 from slot 0 only where unset, so call it after the Normal colours and any
    // overrides; later Normal changes are not copied again.
    for (int i = 1; i < 4; ++i) {
        if (!backgrounds_[i].isValid())
            backgrounds_[i] = backgrounds_[0];
        if (!textColours_[i].isValid())
            textColours_[i] = textColours_[0];
    }
}

void CFxButton::SetSound(ButtonLook look, const QString& file) {
    sounds_[Slot(look)] = file;
}

void CFxButton::SetSoundPlayer(std::function<void(const QString&)> player) {
    SoundPlayer() = std::move(player);
}

// The order sets priority: disabled beats pressed beats hovered, and a ticked check or radio
// button shows the Pressed look even with the mouse away.
ButtonLook CFxButton::CurrentLook() const {
    if (!isEnabled())
        return ButtonLook::Disabled;
    if (isDown() || (kind_ != Kind::Push && isChecked()))
        return ButtonLook::Pressed;
    if (hover_)
        return ButtonLook::Hovered;
    return ButtonLook::Normal;
}

QSize CFxButton::sizeHint() const {
    const QFontMetrics fm(font());
    // Text width plus 16 px horizontal padding and font height plus 10 px vertical padding.
    return QSize(fm.horizontalAdvance(text()) + 16, fm.height() + 10);
}

void CFxButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const ButtonLook look = CurrentLook();
    const int slot = Slot(look);
    if (backgrounds_[slot].isValid())
        p.fillRect(rect(), backgrounds_[slot]);
    // The picture falls back from the look's own slot to slot 0, then to ButtonPicture for the
    // current size and look; if all are null only background and text are drawn.
    QImage picture = pictures_[slot].isNull() ? pictures_[0] : pictures_[slot];
    if (picture.isNull())
        picture = ButtonPicture(size(), look);
    if (!picture.isNull())
        p.drawImage(rect(), picture);
    // Text colour falls back from the slot to slot 0 to a dark blue-grey; a Disabled button with
    // no colour of its own is drawn grey even when slot 0 has a colour.
    QColor textColour = textColours_[slot].isValid() ? textColours_[slot]
                        : textColours_[0].isValid()  ? textColours_[0]
                                                     : QColor(24, 32, 48);
    if (look == ButtonLook::Disabled && !textColours_[slot].isValid())
        textColour = QColor(150, 150, 150);
    p.setPen(textColour);
    QRect r = rect();
    // Shifting the text one pixel down and right gives the pushed-in effect.
    if (look == ButtonLook::Pressed)
        r.translate(1, 1);
    p.drawText(r, Qt::AlignCenter, text());
    if (hasFocus()) {
        p.setPen(QPen(QColor(60, 120, 200), 1, Qt::DotLine));
        // Inset so the dotted focus rectangle sits inside the edge; right and bottom take one more
        // pixel because drawRect with a 1 px pen reaches one pixel past the rectangle.
        p.drawRect(rect().adjusted(2, 2, -3, -3));
    }
}

void CFxButton::enterEvent(QEnterEvent* e) {
    hover_ = true;
    if (!sounds_[Slot(ButtonLook::Hovered)].isEmpty() && SoundPlayer())
        SoundPlayer()(sounds_[Slot(ButtonLook::Hovered)]);
    update();
    QAbstractButton::enterEvent(e);
}

void CFxButton::leaveEvent(QEvent* e) {
    hover_ = false;
    update();
    QAbstractButton::leaveEvent(e);
}

void CFxButton::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && !sounds_[Slot(ButtonLook::Pressed)].isEmpty() &&
        SoundPlayer())
        SoundPlayer()(sounds_[Slot(ButtonLook::Pressed)]);
    QAbstractButton::mousePressEvent(e);
}

// A radio click only ever ticks, never unticks; a check button toggles; the push kind changes
// nothing here.
void CFxButton::nextCheckState() {
    if (kind_ == Kind::Radio) {
        setChecked(true);
        OnTicked(); // a click does not reach checkStateSet
    } else if (kind_ == Kind::Check)
        setChecked(!isChecked());
}

// Covers a setChecked(true) called from code, so ticks made outside a click also clear the
// siblings.
void CFxButton::checkStateSet() {
    if (kind_ == Kind::Radio && isChecked())
        OnTicked();
}

// Siblings are only direct children of the same parent with Radio kind and an equal group_; each
// untick is queued, so it runs after the current event returns rather than inside the click.
void CFxButton::OnTicked() {
    if (!parentWidget())
        return;
    // Tell the other radio buttons of the group, the way a posted notification would.
    for (CFxButton* other : parentWidget()->findChildren<CFxButton*>(Qt::FindDirectChildrenOnly)) {
        if (other == this || other->kind_ != Kind::Radio || other->group_ != group_)
            continue;
        QMetaObject::invokeMethod(
            other, [other] { other->UntickFromGroup(); }, Qt::QueuedConnection);
    }
}

void CFxButton::UntickFromGroup() {
    if (isChecked()) {
        // setChecked(false) would call checkStateSet; a ticked sibling has already won.
        QSignalBlocker block(this);
        setChecked(false);
        update();
    }
}

// ---------------------------------------------------------------------------------------------
CLabel::CLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    // 500 ms per phase, so one flash cycle lasts a second; the timer only runs while a flash flag
    // is set.
    flashTimer_.setInterval(500);
    connect(&flashTimer_, &QTimer::timeout, this, [this] {
        flashPhase_ = !flashPhase_;
        ApplyStyle();
    });
    ApplyStyle();
}

// Every setter returns *this so calls can be chained.
CLabel& CLabel::SetText(const QString& text) {
    setText(text);
    return *this;
}

CLabel& CLabel::SetTextColour(const QColor& colour) {
    text_ = colour;
    ApplyStyle();
    return *this;
}

CLabel& CLabel::SetBackground(const QColor& colour) {
    background_ = colour;
    ApplyStyle();
    return *this;
}

CLabel& CLabel::SetFontName(const QString& face) {
    QFont f = font();
    f.setFamily(face);
    setFont(f);
    return *this;
}

CLabel& CLabel::SetFontSize(int points) {
    QFont f = font();
    // Non-positive sizes leave the point size unchanged.
    if (points > 0)
        f.setPointSize(points);
    setFont(f);
    return *this;
}

CLabel& CLabel::SetFontBold(bool bold) {
    QFont f = font();
    f.setWeight(bold ? QFont::Bold : QFont::Normal);
    setFont(f);
    return *this;
}

CLabel& CLabel::SetFontItalic(bool italic) {
    QFont f = font();
    f.setItalic(italic);
    setFont(f);
    return *this;
}

CLabel& CLabel::SetFontUnderline(bool underline) {
    QFont f = font();
    f.setUnderline(underline);
    setFont(f);
    return *this;
}

CLabel& CLabel::SetBorder(bool border) {
    border_ = border;
    ApplyStyle();
    return *this;
}

CLabel& CLabel::SetSunken(bool sunken) {
    sunken_ = sunken;
    ApplyStyle();
    return *this;
}

CLabel& CLabel::FlashText(bool on) {
    flashText_ = on;
    // Resetting the phase makes a flash start, or stop, on the normal colours.
    flashPhase_ = false;
    (flashText_ || flashBackground_) ? flashTimer_.start() : flashTimer_.stop();
    ApplyStyle();
    return *this;
}

CLabel& CLabel::FlashBackground(bool on) {
    flashBackground_ = on;
    flashPhase_ = false;
    (flashText_ || flashBackground_) ? flashTimer_.start() : flashTimer_.stop();
    ApplyStyle();
    return *this;
}

CLabel& CLabel::SetLabelCursor(const QCursor& cursor) {
    setCursor(cursor);
    return *this;
}

// In the flash phase text takes the background colour (or the palette Window colour when none is
// set) and a set background takes text_; e.g. red text on white with text flashing shows white on
// white every other half second. Sunken wins over border.
void CLabel::ApplyStyle() {
    QPalette pal = palette();
    QColor text = text_;
    QColor back = background_;
    if (flashPhase_ && flashText_)
        text = back.isValid() ? back : pal.color(QPalette::Window);
    if (flashPhase_ && flashBackground_ && back.isValid())
        back = text_;
    pal.setColor(QPalette::WindowText, text);
    if (back.isValid()) {
        pal.setColor(QPalette::Window, back);
        // Auto-fill is needed for the label to paint its Window colour; without a background the
        // parent shows through.
        setAutoFillBackground(true);
    } else {
        setAutoFillBackground(false);
    }
    setPalette(pal);
    if (sunken_)
        setFrameStyle(QFrame::Panel | QFrame::Sunken);
    else if (border_)
        setFrameStyle(QFrame::Box | QFrame::Plain);
    else
        setFrameStyle(QFrame::NoFrame);
}

// ---------------------------------------------------------------------------------------------
CXPGroupBox::CXPGroupBox(const QString& title, QWidget* parent) : QGroupBox(title, parent) {}

// Draws the whole box itself: the frame starts half a title height down so the title sits across
// its top edge, and the half-pixel x offset keeps the 1 px antialiased pen on the pixel grid. With
// a 16 px font the frame top is at y 8 and the title box spans y 0 to 16.
void CXPGroupBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics fm(font());
    const int titleH = fm.height();
    const QRectF frame(0.5, titleH / 2.0, width() - 1.0, height() - titleH / 2.0 - 1.0);
    p.setPen(QPen(QColor(150, 168, 196), 1));
    p.setBrush(QColor(250, 251, 253));
    p.drawRoundedRect(frame, 4, 4);
    const QString t = title();
    if (!t.isEmpty()) {
        const int tw = fm.horizontalAdvance(t) + 8;
        const QRect titleRect(8, 0, tw, titleH);
        // Filling the title box with the window colour cuts the frame line behind the text.
        p.fillRect(titleRect, palette().color(QPalette::Window));
        p.setPen(QColor(30, 70, 140));
        p.drawText(titleRect, Qt::AlignCenter, t);
    }
}

// ---------------------------------------------------------------------------------------------
CMyComboBox::CMyComboBox(QWidget* parent) : QComboBox(parent) {
    // activated fires only on user choice, not on setCurrentIndex, so index changes made by code
    // never run OnActivated.
    connect(this, &QComboBox::activated, this, &CMyComboBox::OnActivated);
}

// Rebuilds the items with the editor entry appended last; signals are blocked during the rebuild,
// and the selection resets to the first real text, or -1 for an empty list.
void CMyComboBox::SetTexts(const QStringList& texts, const QString& editorItem) {
    texts_ = texts;
    editorItem_ = editorItem;
    QSignalBlocker block(this);
    clear();
    addItems(texts);
    addItem(editorItem);
    lastRealIndex_ = texts.isEmpty() ? -1 : 0;
    setCurrentIndex(lastRealIndex_);
}

void CMyComboBox::OnActivated(int index) {
    if (!IsEditorItem(index)) {
        // Remembering the last real choice lets the editor path restore it afterwards.
        lastRealIndex_ = index;
        emit textChosen(itemText(index));
        return;
    }
    // The editor changes a copy and returns true to accept; the old choice is found again by text,
    // so it survives reordering, e.g. B chosen in {A,B,C} and edited to {C,B} gives index 1; if B
    // is removed the first entry is chosen.
    QStringList edited = texts_;
    const QString previous = lastRealIndex_ >= 0 ? itemText(lastRealIndex_) : QString();
    if (editor_ && editor_(edited)) {
        SetTexts(edited, editorItem_);
        const int keep = texts_.indexOf(previous);
        lastRealIndex_ = keep >= 0 ? keep : (texts_.isEmpty() ? -1 : 0);
        // SetTexts has reset the index, so the kept choice is applied afterwards.
        setCurrentIndex(lastRealIndex_);
        emit textsEdited(texts_);
        return;
    }
    // No editor, or the editor was cancelled: the previous choice stays.
    QSignalBlocker block(this);
    setCurrentIndex(lastRealIndex_);
}

} // namespace tsl
