// The write side of the support tab: sending with attachments, failed
// messages, support's action buttons, picture bytes and saving files.
#include "ui/screens/support_screen_state.h"

#include "core/state_error.h"
#include "core/type_name.h"
#include "ui/state/app_controller/account_facade.h"
#include "ui/state/app_controller/not_opened.h"
#include "ui/state/app_controller/screen_facade.h"
#include "ui/state/app_controller/signals_facade.h"
#include "ui/state/app_controller/support_facade.h"

#include <QFileInfo>
#include <QPointer>

#include <algorithm>

inline namespace screens_support_screen_state_sending {

constexpr qint64 kMiB = 1'048'576;

// Sending needs a sign-in first.
struct SignInRequired : std::exception {
    const char* what() const noexcept override { return "SignInRequired"; }
};

// The server refused one attachment; only that one leaves the message.
struct UploadRejected : std::exception {
    SupportScreenState::Attachment attachment;
    QString detail;
    UploadRejected(SupportScreenState::Attachment a, QString d) : attachment(std::move(a)), detail(std::move(d)) {}
    const char* what() const noexcept override { return "UploadRejected"; }
};

// The state went away during a wait: nothing more is done.
struct Unmounted : std::exception {
    const char* what() const noexcept override { return "Unmounted"; }
};

bool isPicture(ChatFileKind kind)
{
    return kind == ChatFileKind::png || kind == ChatFileKind::jpeg || kind == ChatFileKind::webp;
}

QString mimeOf(ChatFileKind kind)
{
    switch (kind) {
    case ChatFileKind::png:
        return QStringLiteral("image/png");
    case ChatFileKind::jpeg:
        return QStringLiteral("image/jpeg");
    case ChatFileKind::webp:
        return QStringLiteral("image/webp");
    case ChatFileKind::pdf:
        return QStringLiteral("application/pdf");
    case ChatFileKind::docx:
        return QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document");
    case ChatFileKind::xlsx:
        return QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    case ChatFileKind::txt:
        return QStringLiteral("text/plain");
    case ChatFileKind::mp4:
        return QStringLiteral("video/mp4");
    }
    return QStringLiteral("application/octet-stream");
}

// The plate of a non-picture file the user sent.
ChatAttachment ownFile(const ChatAttachment& record, const SupportScreenState::PendingAttachment& pending)
{
    ChatAttachment out;
    out.id = record.id;
    out.bytes = record.bytes > 0 ? record.bytes : pending.bytes.size();
    out.mime = !record.mime.isEmpty() ? record.mime : mimeOf(pending.kind);
    out.name = record.name ? record.name : std::optional<QString>(pending.name);
    out.available = true;
    return out;
}

QStringList uploadedIds(const SupportScreenState::PendingMessage& message)
{
    QStringList ids;
    for (const auto& a : message.attachments) {
        if (a->uploaded)
            ids << a->uploaded->id;
    }
    return ids;
}

QString errorWord(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ApiError& e) {
        return e.code();
    } catch (const std::exception& e) {
        return typeNameOf(e);
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

}  // namespace screens_support_screen_state_sending

SupportScreenState::AttachNote SupportScreenState::AttachNote::server(const QString& detail)
{
    QString text = detail;
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return {std::nullopt, std::nullopt, text};
}

QString SupportScreenState::AttachNote::text(AppLanguage language) const
{
    if (detail && !detail->isEmpty())
        return *detail;
    const Strings strings(language);
    const QString k = key.value_or(QStringLiteral("support_attach_bad_type"));
    if (n)
        return strings.fill(k, QStringLiteral("n"), QString::number(*n));
    return strings.get(k);
}

// ---- sending --------------------------------------------------------------------------

QCoro::Task<> SupportScreenState::send(QString text)
{
    const QString trimmed = text.trimmed();
    if (disposed_ || sending_ || runningAction_ || support_.supportBlocked())
        co_return;
    if (trimmed.isEmpty() && attachments_.isEmpty())
        co_return;
    if (trimmed.size() > SupportChatApi::kTextLimit) {
        log(QStringLiteral("support send refused — text too long"));
        note_ = AttachNote::of(QStringLiteral("support_text_too_long"));
        emit changed();
        co_return;
    }
    if (account_.signedOutBarrier() && !account_.clientToken()) {
        log(QStringLiteral("support send refused — signed-out barrier"));
        co_return;
    }
    screen_.noteUiClick(QStringLiteral("support_send"), QStringLiteral("support"));
    if (view_)
        view_->setComposerText(QString());
    auto message = std::make_shared<PendingMessage>(PendingMessage{trimmed, attachments_, std::nullopt});
    co_await sendPending(std::move(message), true);
}

void SupportScreenState::restoreText(const Message& message)
{
    if (!view_)
        return;
    const QString typed = view_->composerText();
    view_->setComposerText(typed.isEmpty() ? message->text : message->text + QStringLiteral("\n\n") + typed);
}

QCoro::Task<> SupportScreenState::sendPending(Message message, bool fromComposer, bool fromAction)
{
    if (disposed_ || sending_ || (runningAction_ && !fromAction))
        co_return;
    sending_ = true;
    note_.reset();
    emit changed();
    QPointer<SupportScreenState> self(this);
    std::exception_ptr failure;
    SentMessage sent;
    try {
        std::optional<QString> token = account_.clientToken();
        if (!token && !account_.signedOutBarrier()) {
            // A first message from a user without an account takes a trial session.
            QCoro::Task<bool> trial = account_.startTrial();
            co_await std::move(trial);
            if (!self || disposed_)
                throw Unmounted();
            token = account_.clientToken();
        }
        if (!token) {
            if (account_.signedOutBarrier())
                throw SignInRequired();
            throw StateError(QStringLiteral("no session for support chat"));
        }
        sent = co_await postWithAttachments(*token, message);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || disposed_)
        co_return;
    if (!failure) {
        QList<ChatAttachment> pictures;
        QList<ChatAttachment> files;
        for (const Attachment& a : message->attachments) {
            if (!a->uploaded)
                continue;
            if (isPicture(a->kind)) {
                pictures << *a->uploaded;
                // The new picture shows from memory, without a download.
                cache_.put(a->uploaded->id, a->bytes);
                if (!a->name.isEmpty())
                    ownPictureNames_.insert(a->uploaded->id, a->name);
            } else {
                files << ownFile(*a->uploaded, *a);
            }
        }
        sending_ = false;
        offline_ = false;
        failed_.removeAll(message);
        if (fromComposer)
            attachments_.clear();
        const bool known = std::any_of(messages_.begin(), messages_.end(),
                                       [&sent](const ChatMessage& m) { return m.id == sent.id; });
        if (!known) {
            ChatMessage own;
            own.id = sent.id;
            own.author = QStringLiteral("user");
            own.text = message->text;
            own.ts = sent.ts;
            own.attachments = pictures;
            own.files = files;
            messages_ << own;
            std::stable_sort(messages_.begin(), messages_.end(),
                             [](const ChatMessage& a, const ChatMessage& b) { return a.id < b.id; });
        }
        emit changed();
        scrollToBottom();
        if (view_)
            view_->focusComposer();
        co_return;
    }

    bool focus = true;
    try {
        std::rethrow_exception(failure);
    } catch (const Unmounted&) {
        co_return;
    } catch (const SignInRequired&) {
        log(QStringLiteral("support send refused — signed-out barrier"));
        if (fromComposer)
            restoreText(message);
        else if (!failed_.contains(message))
            failed_ << message;
    } catch (const UploadRejected& rejected) {
        note_ = AttachNote::server(rejected.detail);
        message->attachments.removeAll(rejected.attachment);
        if (fromComposer) {
            attachments_.removeAll(rejected.attachment);
            restoreText(message);
        } else if (message->text.isEmpty() && message->attachments.isEmpty()) {
            failed_.removeAll(message);
        }
    } catch (const AttachmentsUnavailable&) {
        note_ = AttachNote::of(QStringLiteral("support_attach_unavailable"));
        if (fromComposer)
            restoreText(message);
    } catch (const ApiError& e) {
        if (e.code() == QLatin1String("support_disabled")) {
            if (const auto gate = api_.lastGate())
                support_.applySupportGate(*gate);
            if (fromComposer)
                restoreText(message);
            focus = false;
        } else {
            if (!failed_.contains(message))
                failed_ << message;
            if (fromComposer)
                attachments_.clear();   // they now live in the failed bubble
            scrollToBottom();
        }
    } catch (...) {
        if (!failed_.contains(message))
            failed_ << message;
        if (fromComposer)
            attachments_.clear();
        scrollToBottom();
    }
    if (!self || disposed_)
        co_return;
    sending_ = false;
    emit changed();
    if (focus && view_)
        view_->focusComposer();
}

QCoro::Task<SentMessage> SupportScreenState::postWithAttachments(QString token, Message message)
{
    QPointer<SupportScreenState> self(this);
    SupportChatApi api = api_;
    co_await uploadPending(token, message, false);
    try {
        co_return co_await api.sendMessage(token, message->text, message->action, uploadedIds(*message));
    } catch (const ApiError& e) {
        // An uploaded file the server no longer accepts: upload all again, once.
        if (e.code() != QLatin1String("bad_attachment") || message->attachments.isEmpty())
            throw;
    }
    if (!self || disposed_)
        throw Unmounted();
    co_await uploadPending(token, message, true);
    co_return co_await api.sendMessage(token, message->text, message->action, uploadedIds(*message));
}

QCoro::Task<> SupportScreenState::uploadPending(QString token, Message message, bool forced)
{
    QPointer<SupportScreenState> self(this);
    SupportChatApi api = api_;
    const QList<Attachment> attachments = message->attachments;
    for (const Attachment& a : attachments) {
        if (a->uploaded && !forced)
            continue;
        // Pictures go without a file name.
        const std::optional<QString> name = isPicture(a->kind) ? std::nullopt : std::optional<QString>(a->name);
        ChatAttachment record;
        try {
            record = co_await api.uploadAttachment(token, a->bytes, name);
        } catch (const AttachmentsUnavailable&) {
            throw;
        } catch (const ApiError& e) {
            if (e.code() == QLatin1String("bad_file") || e.code() == QLatin1String("too_large"))
                throw UploadRejected(a, e.detail());
            throw;
        }
        a->uploaded = record;
        if (!self || disposed_)
            throw Unmounted();
        emit changed();   // the chip shows it uploaded
    }
}

// ---- the composer's files -------------------------------------------------------------

QCoro::Task<> SupportScreenState::attach()
{
    if (disposed_ || sending_)
        co_return;
    if (attachments_.size() >= kAttachmentLimit) {
        note_ = AttachNote::of(QStringLiteral("support_attach_limit"));
        emit changed();
        co_return;
    }
    if (picking_)
        co_return;
    QPointer<SupportScreenState> self(this);
    picking_ = true;
    std::optional<PickedFile> picked;
    try {
        picked = co_await pickSupportFile(env_.openFile);
    } catch (...) {
        if (self)
            picking_ = false;
        throw;
    }
    if (!self)
        co_return;
    picking_ = false;
    if (!picked || disposed_)
        co_return;
    std::optional<AttachNote> note;
    std::optional<PendingAttachment> added;
    try {
        const QByteArray head = co_await picked->readHead();
        const auto limit = chatFileLimitByHead(head);
        if (!limit) {
            note = AttachNote::of(QStringLiteral("support_attach_bad_type"));
        } else if (picked->length > *limit) {
            note = AttachNote::of(QStringLiteral("support_attach_too_large"), static_cast<int>(*limit / kMiB));
        } else {
            QByteArray bytes = co_await picked->readAll();
            const ChatFileCheck check = checkChatFile(bytes);
            if (check.problem == ChatFileProblem::unsupported || !check.kind)
                note = AttachNote::of(QStringLiteral("support_attach_bad_type"));
            else if (check.problem == ChatFileProblem::tooLarge)
                note = AttachNote::of(QStringLiteral("support_attach_too_large"),
                                      static_cast<int>(check.limit.value_or(*limit) / kMiB));
            else
                added = PendingAttachment{picked->name, std::move(bytes), *check.kind, std::nullopt};
        }
    } catch (...) {
        if (!self || disposed_)
            co_return;
        note_ = AttachNote::of(QStringLiteral("support_attach_read_failed"));
        emit changed();
        co_return;
    }
    if (!self || disposed_)
        co_return;
    note_ = note;
    if (added)
        attachments_ << std::make_shared<PendingAttachment>(std::move(*added));
    emit changed();
}

void SupportScreenState::removePending(int index)
{
    if (disposed_ || sending_ || index < 0 || index >= attachments_.size())
        return;
    attachments_.removeAt(index);
    note_.reset();
    emit changed();
}

// ---- support's action buttons ---------------------------------------------------------

SupportScreenState::ChatActionState SupportScreenState::actionStateOf(const ChatAction& action) const
{
    std::optional<QString> result = action.done;
    if (!result && actionResults_.contains(action.id))
        result = actionResults_.value(action.id);
    if (!result)
        result = support_.chatActionResult(action.id);
    if (result) {
        if (*result == QLatin1String(ChatActionResults::done))
            return ChatActionState::done;
        if (*result == QLatin1String(ChatActionResults::unavailable))
            return ChatActionState::unavailable;
        return ChatActionState::failed;
    }
    if (runningAction_ == action.id)
        return ChatActionState::busy;
    if (runningAction_)
        return ChatActionState::disabled;
    if (!support_.chatActionRunning() && !sending_ && !support_.supportBlocked())
        return ChatActionState::ready;
    return ChatActionState::disabled;
}

QCoro::Task<> SupportScreenState::runAction(ChatAction action)
{
    if (disposed_ || actionStateOf(action) != ChatActionState::ready)
        co_return;
    runningAction_ = action.id;
    emit changed();
    QPointer<SupportScreenState> self(this);
    std::optional<ChatActionOutcome> outcome;
    try {
        if (env_.runChatAction)
            outcome = co_await env_.runChatAction(action);
    } catch (...) {
        if (self && !disposed_) {
            runningAction_.reset();
            emit changed();
        }
        throw;
    }
    if (!self || disposed_)
        co_return;
    runningAction_.reset();
    if (outcome)
        actionResults_.insert(action.id, outcome->report.result());
    emit changed();
    if (!outcome)
        co_return;
    if (outcome->promptOffer)
        outcome->promptOffer();
    else if (outcome->openPlans)
        signals_.requestPlansTab();
    if (!self || disposed_)
        co_return;
    // The outcome goes to support as the user's message, carrying the report.
    auto message = std::make_shared<PendingMessage>(PendingMessage{outcome->text, {}, outcome->report});
    co_await sendPending(std::move(message), false, true);
}

// ---- picture bytes --------------------------------------------------------------------

QCoro::Task<QByteArray> SupportScreenState::attachmentBytes(ChatAttachment attachment)
{
    const QString id = attachment.id;
    if (auto hit = cache_.get(id))
        co_return *hit;
    // A picture that just failed answers the same failure for a minute: the
    // tiles ask on every redraw, and an undeliverable one would otherwise be
    // downloaded many times a second.
    if (const auto failed = failedLoads_.constFind(id); failed != failedLoads_.constEnd()) {
        if (env_.uptime() - failed->first < kFailedPictureMemory)
            std::rethrow_exception(failed->second);
        failedLoads_.remove(id);
    }
    std::shared_ptr<SharedTask<QByteArray>> load = loads_.value(id);
    if (!load) {
        load = std::make_shared<SharedTask<QByteArray>>();
        loads_.insert(id, load);
    }
    // Built before the await: a temporary inside a co_await expression is freed twice by this compiler.
    std::function<QCoro::Task<QByteArray>()> start = [this, id] { return loadAttachment(id); };
    QCoro::Task<QByteArray> joined = load->run(std::move(start));
    QByteArray bytes = co_await std::move(joined);
    co_return bytes;
}

QCoro::Task<QByteArray> SupportScreenState::loadAttachment(QString id)
{
    const std::optional<QString> token = account_.clientToken();
    if (!token) {
        loads_.remove(id);
        throw StateError(QStringLiteral("no session for attachment"));
    }
    QPointer<SupportScreenState> self(this);
    SupportChatApi api = api_;
    const UptimeClock uptime = env_.uptime;
    QByteArray bytes;
    std::exception_ptr failure;
    try {
        bytes = co_await api.fetchAttachmentBytes(*token, id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        loads_.remove(id);
        if (failure)
            failedLoads_.insert(id, {uptime(), failure});
        else
            cache_.put(id, bytes);
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return bytes;
}

// ---- saving a file --------------------------------------------------------------------

QCoro::Task<> SupportScreenState::saveFile(AppLanguage language, ChatAttachment attachment)
{
    if (disposed_ || savingId_ || !attachment.available)
        co_return;
    const std::optional<QString> token = account_.clientToken();
    if (!token) {
        fileSnack(language, QStringLiteral("support_file_download_failed"));
        co_return;
    }
    QPointer<SupportScreenState> self(this);
    const SupportFileSaver saver = fileSaver_;
    std::optional<QString> path;
    bool chooseFailed = false;
    try {
        const std::optional<QString> name =
            attachment.name ? attachment.name : std::optional<QString>(ownPictureNames_.value(attachment.id));
        path = co_await saver.chooseLocation(safeChatFileName(name, attachment.mime));
    } catch (...) {
        chooseFailed = true;
    }
    if (!self || disposed_)
        co_return;
    if (chooseFailed) {
        fileSnack(language, QStringLiteral("support_file_write_failed"));
        co_return;
    }
    if (!path)
        co_return;
    savingId_ = attachment.id;
    emit changed();
    SupportChatApi api = api_;
    QByteArray bytes;
    std::exception_ptr failure;
    try {
        // Always downloaded anew, with a transfer limit that grows with the size.
        bytes = co_await api.fetchAttachmentBytes(*token, attachment.id, attachment.bytes);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        log(QStringLiteral("support file download failed (") + errorWord(failure) + QLatin1Char(')'));
        fileSnack(language, QStringLiteral("support_file_download_failed"));
    } else {
        try {
            co_await saver.writeFile(*path, bytes);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        if (failure) {
            QString type = QStringLiteral("unknown");
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                type = typeNameOf(e);
            } catch (...) {
            }
            log(QStringLiteral("support file write failed (") + type + QLatin1Char(')'));
            fileSnack(language, QStringLiteral("support_file_write_failed"));
        } else {
            fileSnack(language, QStringLiteral("support_file_saved"), *path);
        }
    }
    if (!disposed_) {
        savingId_.reset();
        emit changed();
    }
}

void SupportScreenState::fileSnack(AppLanguage language, const QString& key, std::optional<QString> revealPath)
{
    if (disposed_ || !view_ || !view_->hasSnackHost())
        return;
    const Strings strings(language);
    // The snack shown now gives way to this one.
    snackTimer_.reset();
    snack_ = Snack{QStringLiteral("support_file_snack_") + key, strings.get(key), std::move(revealPath),
                   strings.get(QStringLiteral("support_file_open_folder"))};
    snack_->serial = ++snackSerial_;
    snackTimer_ = env_.timers(kSnackDuration, [this] {
        snack_.reset();
        emit changed();
    });
    emit changed();
}

QCoro::Task<> SupportScreenState::revealSaved(QString path)
{
    QPointer<SupportScreenState> self(this);
    const SupportFileSaver saver = fileSaver_;
    bool shown = false;
    try {
        shown = co_await saver.revealFile(path);
    } catch (...) {
    }
    if (shown || !self)
        co_return;
    log(QStringLiteral("support file folder not opened"));
    // The bar names the folder that did not open: its path is the one to copy.
    signals_.tellNotOpened(NotOpened{NotOpened::What::folder, QFileInfo(path).absolutePath()});
}
