// The support tab's blocks as widgets: bubbles, rows, strips, cards and the
// composer. Each draws what it is given and reports taps through callbacks
// of the tab's state; element keys are object names.
#pragma once

#include "ui/screens/support_screen_blocks.h"
#include "ui/screens/support_screen_state.h"

#include "ui/theme.h"

#include <QAbstractButton>
#include <QLayout>
#include <QPlainTextEdit>
#include <QWidget>

#include <functional>

class QLabel;
class QVariantAnimation;

// The tab's blocks are made before they sit in the window, so their sizes
// cannot be read from the route scale when they are built. `apply` runs
// with the scale that holds for `widget` now and again whenever it changes
// (when the widget is polished, shown or moved under another scale box).
void followSupportScale(QWidget* widget, std::function<void(double scale)> apply);
// `layout`'s margins and spacing in logical pixels, at the route scale of `owner`.
void supportScaledBox(QWidget* owner, QLayout* layout, QMarginsF margins, double spacing = -1);
// A plain-text label in `style` at the route scale it is shown at, in the
// style's colour, which follows the theme.
QLabel* supportLabel(const QString& text, const TextStyle& style, bool selectable = false,
                     Qt::Alignment align = Qt::AlignLeft);
// The tab's text style: the body style at `size` logical pixels and `weight`.
TextStyle supportTextStyle(double size, int weight, const QColor& color);

// The round icon buttons of the composer: the attach button (a bare glyph),
// the send button (a filled disc in the primary colour) and a chip's remove
// button (a dark disc with a white cross). Sizes are logical pixels.
class SupportRoundButton : public QAbstractButton {
public:
    enum class Look { plain, filled, remove };
    SupportRoundButton(Look look, IconGlyph glyph, double size, double glyphSize, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // The disc and glyph colours as painted now.
    QColor discColor() const;
    QColor glyphColor() const;
    Look look_;
    IconGlyph glyph_;
    double size_;
    double glyphSize_;
    bool hovered_ = false;
};

// Items left to right, wrapping onto the next line when the width runs out
// (the composer's chips, action chips, quick topics and contact pills);
// each line is centred when `centred`.
class SupportWrapLayout : public QLayout {
public:
    // `spacing` is in logical pixels; with `equalHeights` every item of a
    // line takes the line's height (cards of one row end level).
    explicit SupportWrapLayout(QWidget* parent = nullptr, int spacing = 6, bool centred = false,
                               bool equalHeights = false);
    ~SupportWrapLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override { return items_.value(index); }
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    Qt::Orientations expandingDirections() const override { return {}; }

private:
    int arrange(const QRect& rect, bool apply) const;
    int gap() const;
    QList<QLayoutItem*> items_;
    int gap_;
    bool centred_;
    bool equalHeights_;
};

// A bubble painted with its own radius at each corner around its content.
class SupportBubble : public QWidget {
public:
    struct Corners {
        double topLeft = 18, topRight = 18, bottomRight = 18, bottomLeft = 18;
    };
    SupportBubble(QColor fill, Corners corners, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_;
    Brightness madeFor_;
    Corners corners_;
};

// The corners of a message's bubble: tight on the speaker's side inside a group.
SupportBubble::Corners supportBubbleCorners(bool fromUser, bool startsGroup, bool endsGroup);

// What one message row needs of the tab.
struct SupportRowHooks {
    std::function<QCoro::Task<QByteArray>(ChatAttachment)> loadBytes;
    std::optional<QString> savingFileId;
    std::function<void(ChatAttachment)> onSaveFile;
    std::function<SupportScreenState::ChatActionState(const ChatAction&)> actionStateOf;
    std::function<void(ChatAction)> onAction;
};

QWidget* buildSupportMessageRow(const Strings& strings, const ChatMessage& message, bool startsGroup, bool endsGroup,
                                const SupportRowHooks& hooks);
// Brings the action chips of a kept row to their present states (their
// colour moves over 200 ms) without building the row again.
void updateSupportActionChips(QWidget* row,
                              const std::function<SupportScreenState::ChatActionState(const ChatAction&)>& stateOf);
// Marks the file plate of a kept row whose save runs (a spinner in place of
// the save glyph), without building the row again.
void updateSupportFilePlates(QWidget* row, const std::optional<QString>& savingFileId);
// A photo the server no longer keeps: a plate at most 320 wide in the
// surface-container colour with the broken-photo glyph and its note.
QWidget* buildSupportPhotoGonePlate(const Strings& strings, const QString& attachmentId);
QWidget* buildSupportDaySeparator(const Strings& strings, const QDate& day, const QDate& today);
QWidget* buildSupportSkeleton();
QWidget* buildSupportFailedBubble(const Strings& strings, const SupportScreenState::Message& message,
                                  std::function<void()> onRetry);
// A photo decoded only as the format its bytes name; a null image otherwise.
QImage decodeSupportImage(const QByteArray& bytes);

// The message field: Return or keypad Enter without Shift sends and is
// consumed; every edit passes the text limit; grows to five lines.
class SupportMessageField : public QPlainTextEdit {
public:
    explicit SupportMessageField(QWidget* parent = nullptr);
    std::function<void(QString)> onSend;
    // Puts text in from the program (a draft, a restored message, a quick
    // topic): the limit is for the user's edits and must not cut what the
    // user wrote earlier; sending then refuses a text that is too long.
    void setText(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyLimit();
    void fitHeight();
    // The lines the text takes at the field's width.
    int textLines() const;
    QString lastText_;
    bool applying_ = false;
};

struct SupportComposerInputs {
    bool busy = false;
    QList<SupportScreenState::Attachment> attachments;
    std::optional<QString> note;
    std::function<void(QString)> onSend;
    // The pick of a file: the task ends when the dialog has closed (a file
    // taken, refused or none chosen).
    std::function<QCoro::Task<>()> onAttach;
    std::function<void(int)> onRemove;
};

class SupportComposer : public QWidget {
public:
    SupportComposer(const Strings& strings, QWidget* parent = nullptr);
    void setInputs(const SupportComposerInputs& in);
    // The texts in another language: the field's hint, the tooltips and the Enter hint.
    void setStrings(const Strings& strings);
    SupportMessageField* field() const { return field_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void paintHint();
    Strings strings_;
    SupportComposerInputs in_;
    QVariantAnimation* hintFade_;
    double hintOpacity_ = 0;
    SupportMessageField* field_;
    QWidget* frame_;
    QWidget* chips_;
    QString chipsSignature_;
    SupportRoundButton* attachButton_;
    SupportRoundButton* sendButton_;
    QWidget* spinner_;
    QWidget* spinnerBox_;
    QLabel* note_;
    QLabel* hint_;
};

QWidget* buildSupportHeader(const Strings& strings, const std::optional<SupportContacts>& contacts);
QWidget* buildSupportHello(const Strings& strings, bool noSession, std::function<void(QString)> onTopic);
QWidget* buildSupportSignInHello(const Strings& strings, const QString& notice,
                                 const std::optional<SupportContacts>& contacts,
                                 std::function<void(QString)> onOpenContact, std::function<void()> onSignIn);
QWidget* buildSupportSignInStrip(const Strings& strings, const QString& notice,
                                 const std::optional<SupportContacts>& contacts,
                                 std::function<void(QString)> onOpenContact, std::function<void()> onSignIn);
QWidget* buildSupportOfflineStrip(const Strings& strings);
QWidget* buildSupportClosedStrip(const Strings& strings, const SupportGate& gate, bool twentyFourHour);
QWidget* buildSupportClosedCard(const Strings& strings, const SupportGate& gate, bool twentyFourHour,
                                std::function<void()> onShowFeed);
