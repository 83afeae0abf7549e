#pragma once
// TVeskMessenger: the read-only pane that shows one engine's conversation, each line
// coloured by its kind. Server text goes in as plain text with its control bytes made
// visible, never as markup, and the pane keeps its last 100,000 lines.
//
// Lines are laid out in batches: a queue of small files writes hundreds of lines a
// second, and laying out and painting each one alone cost more than the transfers.
// Whatever reads the pane through this class (its text, its document, clear) sees the
// waiting lines first. A plain-text pane lays out only the lines in view: a rich-text
// one laid out all of them again each time the line limit dropped the oldest, 0.2 s a
// batch once a long session had filled it.
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

#include "engine/session/FtpCodes.h"

#include "engine/ftp/Ftp.h"
#include "engine/session/ActiveSession.h"

namespace corvane {

class EngineEvents;

enum class TMessengerStyle { msgClassic, msgVesk, msgVeskTime };
enum class TMessageType { msgCommand, msgDebug, msgError, msgException, msgReply, msgStatus };

class TVeskMessenger final : public QPlainTextEdit {
    Q_OBJECT
public:
    using TMessengerShowEvent = std::function<void(TVeskMessenger*, FtpInfo, bool& show)>;
    using TMessengerShowEventE = std::function<void(TVeskMessenger*, FtpError, bool& show)>;
    using TMessenger = std::function<void(TVeskMessenger*, const QString& line, TMessageType)>;

    static constexpr int kMaxLines = 100000;

    explicit TVeskMessenger(QWidget* parent = nullptr);
    ~TVeskMessenger() override;

    TRemoteSession* Client() const { return client_.data(); }
    // One engine (null: none).
    void SetClient(TRemoteSession* engine);
    // The window's session, across its switches.
    void Follow(TActiveSession& session);
    TMessengerStyle Style() const { return style_; }
    void SetStyle(TMessengerStyle style);

    bool AutoScroll = true;
    TMessengerShowEvent OnMessageShow;
    TMessengerShowEventE OnErrorShow;
    TMessenger OnLineAding;

    void ShowInfo(FtpInfo code, const std::string& text);
    void ShowError(FtpError code, const std::string& text);
    void ShowLine(const QString& text, TMessageType type);
    // Appends the text (plain, line ends make lines) in the colour of the insertion point.
    void AddLine(const QString& text);
    // Writes the waiting lines now (they go out on their own within kBatchMs).
    void Flush() const;
    static constexpr int kBatchMs = 100;

    // The pane with its waiting lines written.
    QTextDocument* document() const;
    QString toPlainText() const;
    QString toHtml() const;
    // The colour of the text at the pane's own cursor, as the log files record it.
    QColor textColor() const { return textCursor().charFormat().foreground().color(); }
    void clear(); // the waiting lines too

    // The colour and the classic-style prefix a line of this kind gets.
    static QColor LineColor(TMessengerStyle style, TMessageType type);
    static QString ClassicPrefix(TMessageType type);
    // Server bytes as shown: DisplayLines (control, bidi and other invisible format
    // characters escaped; tab and line ends kept).
    static QString VisibleText(const std::string& bytes);

private:
    QString ConnectedLine(const std::string& address) const;
    void WriteLines();

    struct Waiting {
        QString text;
        QColor color;
    };

    void Attach(TCurrentSession client, EngineEvents* events);
    void Bind();
    void ClientChanged(); // shows what the engine (a new one after a switch) holds
    TCurrentSession client_;
    QPointer<EngineEvents> events_;
    TMessengerStyle style_ = TMessengerStyle::msgClassic;
    bool connected_ = false;
    QColor color_;
    std::vector<Waiting> waiting_;
    QTimer* batch_ = nullptr;
};

} // namespace corvane
