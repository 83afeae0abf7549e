// The log pane. Lines are written through a text cursor with a character format, so
// nothing a server sends can become markup; the document drops its oldest blocks
// beyond the line limit by itself.
#include "controls/FtpMsg.h"

#include <QDateTime>
#include <QFontDatabase>
#include <QLocale>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include "controls/MonoFont.h"
#include "engine/ftp/Ftp.h"
#include "engine/session/EngineEvents.h"
#include "listing/ListText.h"

namespace corvane {

namespace {

// Fixed texts the pane writes itself. The welcome text ends in "\r\n", so WriteLines splits it and
// then ends one more, empty line: the "Connected to" line is followed by a blank line in the pane.
const QString kLoginSuccessful = QStringLiteral("Login successful");
const QString kDisconnected = QStringLiteral("Disconnected");
const QString kConnectedTo = QStringLiteral("Connected to ");
const QString kSpecifiedServer = QStringLiteral("specified server");
const QString kWaitingForWelcome = QStringLiteral(", waiting for welcome message\r\n");

// Removes at most one line end: "\n" first, then a "\r" before it. "abc\r\n" becomes "abc" and
// "abc\n\n" becomes "abc\n". Without this, a trace line's own ending would reach WriteLines and
// add an empty line.
QString StripOneLineEnd(QString text) {
    if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
    if (text.endsWith(QLatin1Char('\r'))) text.chop(1);
    return text;
}

} // namespace

// The single-shot timer is started by the first line that waits and writes the whole batch when it
// fires. With undo switched off, no undo step is kept for each inserted line. The block limit
// makes the document drop its oldest lines.
TVeskMessenger::TVeskMessenger(QWidget* parent) : QPlainTextEdit(parent), batch_(new QTimer(this)) {
    batch_->setSingleShot(true);
    batch_->setInterval(kBatchMs);
    connect(batch_, &QTimer::timeout, this, &TVeskMessenger::WriteLines);
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setUndoRedoEnabled(false);
    setMaximumBlockCount(kMaxLines);
    color_ = palette().color(QPalette::Text);
}

TVeskMessenger::~TVeskMessenger() = default;

// Nothing to do only when no session is being followed, the engine is the same, and it is either
// null or already bound. Any other call reattaches, which also stops following a session.
void TVeskMessenger::SetClient(TRemoteSession* engine) {
    if (!client_.Active() && engine == client_.data() && (engine == nullptr || events_)) return;
    Attach(engine, EngineEvents::Of(engine));
}

// The session's own events object is bound, so the pane stays on it across switches. Exceptions
// are swallowed so that none leaves a Qt slot.
void TVeskMessenger::Follow(TActiveSession& session) {
    Attach(session, &session.Events());
    connect(&session, &TActiveSession::Switched, this, [this] {
        try {
            ClientChanged();
        } catch (...) {
        }
    });
}

// Old connections from the previous events object and the followed session are cut before the new
// ones are made. Otherwise a second attach would deliver every line twice.
void TVeskMessenger::Attach(TCurrentSession client, EngineEvents* events) {
    if (events_) QObject::disconnect(events_, nullptr, this, nullptr);
    if (TActiveSession* previous = client_.Active()) QObject::disconnect(previous, nullptr, this, nullptr);
    client_ = client;
    events_ = events;
    if (events_) Bind();
    ClientChanged();
}

void TVeskMessenger::ClientChanged() {}

// Exceptions from showing a line are swallowed inside the lambdas, so none propagates into the
// emitting engine.
void TVeskMessenger::Bind() {
    connect(events_, &EngineEvents::Info, this, [this](FtpInfo code, const std::string& text) {
        try {
            ShowInfo(code, text);
        } catch (...) {
        }
    });
    connect(events_, &EngineEvents::Error, this, [this](FtpError code, const std::string& text) {
        try {
            ShowError(code, text);
        } catch (...) {
        }
    });
}

// Only the font is global. Colours and prefixes are picked per line in ShowLine, so lines already
// shown keep the look of the style they were written in.
void TVeskMessenger::SetStyle(TMessengerStyle style) {
    style_ = style;
    setFont(style == TMessengerStyle::msgClassic ? MonospacedFont()
                                                 : QFontDatabase::systemFont(QFontDatabase::GeneralFont));
}

QString TVeskMessenger::VisibleText(const std::string& bytes) {
    const std::string shown = DisplayLines(bytes);
    return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
}

QString TVeskMessenger::ConnectedLine(const std::string& address) const {
    // The FTP engine connected to a proxy, when it uses one, not to the server it names.
    std::string named;
    if (TRemoteSession* engine = client_.data()) {
        auto* ftp = qobject_cast<TVesk*>(engine->Object());
        named =
            ftp && !ftp->AttemptConnectServer().empty() ? ftp->AttemptConnectServer() : engine->HostName();
    }
    const QString server = QString::fromUtf8(named);
    const QString a = QString::fromUtf8(address);
    QString line = kConnectedTo;
    if (server.isEmpty() && a.isEmpty())
        line += kSpecifiedServer;
    else if (server.isEmpty() || server == a)
        line += a;
    else if (a.isEmpty())
        line += server;
    else
        line += server + QStringLiteral("(ip: ") + a + QStringLiteral(")");
    return line + kWaitingForWelcome;
}

// The hook may veto the line or delete the pane. The QPointer detects deletion, so nothing touches
// a destroyed widget afterwards.
void TVeskMessenger::ShowInfo(FtpInfo code, const std::string& text) {
    if (OnMessageShow) {
        bool show = true;
        QPointer<TVeskMessenger> alive(this);
        OnMessageShow(this, code, show);
        if (!alive || !show) return;
    }
    switch (code) {
    case FtpInfo::ftpServerConnected:
        ShowLine(ConnectedLine(text), TMessageType::msgStatus);
        connected_ = true;
        break;
    case FtpInfo::ftpServerDisconnected:
        // "Disconnected" is shown once, and only after a connect was shown. Repeated or stray
        // disconnect events write nothing.
        if (!connected_) break;
        connected_ = false;
        ShowLine(kDisconnected, TMessageType::msgStatus);
        break;
    // Trace texts end in their protocol line end, which is stripped. Status texts below keep
    // theirs.
    case FtpInfo::ftpTraceIn:
        ShowLine(StripOneLineEnd(VisibleText(text)), TMessageType::msgReply);
        break;
    case FtpInfo::ftpTraceOut:
        ShowLine(StripOneLineEnd(VisibleText(text)), TMessageType::msgCommand);
        break;
    case FtpInfo::ftpSupportResume:
    case FtpInfo::ftpNotSupportResume:
    case FtpInfo::ftpRetrying:
    case FtpInfo::ftpNothing:
    case FtpInfo::ftpStatus:
        ShowLine(VisibleText(text), TMessageType::msgStatus);
        break;
    case FtpInfo::ftpDebug:
        ShowLine(VisibleText(text), TMessageType::msgDebug);
        break;
    case FtpInfo::ftpLoggedIn:
        ShowLine(kLoginSuccessful, TMessageType::msgStatus);
        break;
    default:
        break;
    }
}

// Same veto and deletion check as ShowInfo. Every error code gets the same treatment.
void TVeskMessenger::ShowError(FtpError code, const std::string& text) {
    if (OnErrorShow) {
        bool show = true;
        QPointer<TVeskMessenger> alive(this);
        OnErrorShow(this, code, show);
        if (!alive || !show) return;
    }
    ShowLine(VisibleText(text), TMessageType::msgError);
}

QColor TVeskMessenger::LineColor(TMessengerStyle style, TMessageType type) {
    const QColor blue(0, 0, 255), red(255, 0, 0), green(0, 128, 0), purple(128, 0, 128), black(0, 0, 0);
    switch (type) {
    case TMessageType::msgCommand:
        return style == TMessengerStyle::msgClassic ? green : blue;
    case TMessageType::msgDebug:
    case TMessageType::msgError:
    case TMessageType::msgException:
        return red;
    case TMessageType::msgReply:
        return style == TMessengerStyle::msgClassic ? black : green;
    case TMessageType::msgStatus:
        return style == TMessengerStyle::msgClassic ? blue : purple;
    }
    // Reached only for a value outside the enum.
    return black;
}

// Every prefix is 12 characters wide, replies included as spaces, so classic-style texts start in
// one column.
QString TVeskMessenger::ClassicPrefix(TMessageType type) {
    switch (type) {
    case TMessageType::msgCommand:
        return QStringLiteral("COMMAND:>   ");
    case TMessageType::msgDebug:
        return QStringLiteral("DEBUG:>     ");
    case TMessageType::msgError:
        return QStringLiteral("ERROR:>     ");
    case TMessageType::msgException:
        return QStringLiteral("Exception:> ");
    case TMessageType::msgReply:
        return QString(12, QLatin1Char(' '));
    case TMessageType::msgStatus:
        return QStringLiteral("STATUS:>    ");
    }
    return {};
}

void TVeskMessenger::ShowLine(const QString& text, TMessageType type) {
    // Lines of only whitespace are dropped.
    if (text.trimmed().isEmpty()) return;
    // Set before AddLine, which records the current colour with the queued line.
    color_ = LineColor(style_, type);
    if (style_ == TMessengerStyle::msgClassic) {
        AddLine(ClassicPrefix(type) + text);
        return;
    }
    // The line hook sees only non-classic lines, cannot veto them, and may delete the pane.
    if (OnLineAding) {
        QPointer<TVeskMessenger> alive(this);
        OnLineAding(this, text, type);
        if (!alive) return;
    }
    // Timestamps go on every kind of line but replies.
    if (style_ == TMessengerStyle::msgVeskTime && type != TMessageType::msgReply) {
        const QLocale locale;
        const QDateTime now = QDateTime::currentDateTime();
        AddLine(QStringLiteral("[") + locale.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                locale.toString(now.time(), QLocale::LongFormat) + QStringLiteral("] ") + text);
        return;
    }
    AddLine(text);
}

void TVeskMessenger::AddLine(const QString& text) {
    waiting_.push_back({text, color_});
    // The timer is not restarted by later lines, so a batch waits at most kBatchMs after its first
    // line even under a steady stream.
    if (!batch_->isActive()) batch_->start();
}

void TVeskMessenger::Flush() const {
    // const_cast lets the const readers below write the queue first.
    if (!waiting_.empty()) const_cast<TVeskMessenger*>(this)->WriteLines();
}

QTextDocument* TVeskMessenger::document() const {
    Flush();
    return QPlainTextEdit::document();
}

QString TVeskMessenger::toPlainText() const {
    Flush();
    return QPlainTextEdit::toPlainText();
}

QString TVeskMessenger::toHtml() const {
    return document()->toHtml();
}

// Without stopping the timer, queued lines would be written back after the clear.
void TVeskMessenger::clear() {
    waiting_.clear();
    batch_->stop();
    QPlainTextEdit::clear();
}

void TVeskMessenger::WriteLines() {
    // Stopped here too, because Flush can call this before the timer fires.
    batch_->stop();
    if (waiting_.empty()) return;
    // A moved-from vector is in an unspecified state, hence the explicit clear.
    const std::vector<Waiting> lines = std::move(waiting_);
    waiting_.clear();
    // The base document is used so that writing does not re-enter Flush.
    QTextDocument* const doc = QPlainTextEdit::document();
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    // All lines of the batch go in as one edit.
    cursor.beginEditBlock();
    // An empty document already has one empty block. The first line fills it instead of adding a
    // block after it.
    bool first = doc->isEmpty();
    QTextCharFormat format;
    QString line;
    const auto endLine = [&] {
        if (!first) cursor.insertBlock();
        first = false;
        cursor.insertText(line, format);
        line.clear();
    };
    for (const Waiting& waiting : lines) {
        format.setForeground(waiting.color);
        const QString& text = waiting.text;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            // "\r\n", a lone "\r" and a lone "\n" each end a line. "a\r\nb" gives "a" and "b";
            // "a\r\rb" gives "a", an empty line and "b".
            if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
                if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) ++i;
                endLine();
            } else {
                line.append(c);
            }
        }
        // Each queued text ends a line, even without a trailing line end.
        endLine();
    }
    cursor.endEditBlock();
    if (AutoScroll) verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

} // namespace corvane
