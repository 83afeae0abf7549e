#pragma once
// TMainForm: the main window. It owns the one engine and the three browsing views bound
// to it, the connection bar, the tool bar, the menus and the status bar. The window
// hears the engine only through EngineEvents.
//
// One class over several files: mainf.cpp (layout, menus, enabled states, closing),
// mainfSession.cpp (connection bar and session events), mainfLog.cpp (log pane, log
// file, sounds, help and about). TLS (trust store, certificate question, padlock) is
// TSessionSecurity's.
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/stores/SettingsStore.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSplitter;
class QTimer;
class QToolBar;
class QToolButton;

namespace corvane {

class TAtrib;
class TDirsel;
class TEncryptionChoice;
class TProtocolChoice;
class TSftpSession;
struct SshPrompt;
class TLogoForm;
class TRemoteCommands;
class TSecretStore;
class TSessionSecurity;
class TSettingsForm;
class TSounds;
class TTransferCommands;
class TActiveSession;
class TRemoteSession;
class TVesk;
class TVeskListView;
class TVeskMessenger;
class TVeskTreeView;
class TfrmConfirm;
struct THistoryEntry;
struct TPastedAddress;
enum class TRemoteCommand;
enum class FtpError : std::uint8_t;
enum class FtpInfo : std::uint8_t;

// Where the window keeps its settings and passwords, and what the Help menu opens.
struct TMainFormSetup {
    QString iniFile;                 // empty: the per-user settings file
    TSecretStore* secrets = nullptr; // null: the desktop secret service
    QString trustFile;               // empty: the user's trusted-certificates file
    QString helpFile;                // docs/help.html as installed
    QString readmeFile;              // README.md as installed
    QString homepage;
    QString supportMail;
};

class TMainForm final : public QMainWindow {
    Q_OBJECT
public:
    explicit TMainForm(TMainFormSetup setup, QWidget* parent = nullptr);
    ~TMainForm() override;

    // Wide enough for the connection bar to leave the address field room for a host name.
    static constexpr int kMinWidth = 1010;
    static constexpr int kMinHeight = 600;

    TVesk& Engine() const { return *Vesk1; }
    TSftpSession& SftpEngine() const { return *Sftp1; }
    // The session the window works with: Vesk1 or Sftp1, as the protocol box said when
    // Connect was pressed.
    TActiveSession& Session() const { return *Session1; }
    TSettingsForm& SettingsForm() const;
    TSettingsStore& Store() const { return *store_; }
    TRemoteCommands& Commands() const;
    TTransferCommands& Transfers() const;
    TSessionSecurity& Security() const;
    // Replaces the commands object (the transfers and file commands plug in here).
    void SetCommands(TRemoteCommands* commands);

    // Fills the connection bar from an ftp://, ftps:// or sftp:// address as the paste does, ticks Anonymous
    // when it names no login, and connects.
    void OpenAddress(const QString& address);
    // No password saved at close is still on its way to the desktop's keyring.
    bool SecretsSettled() const;
    // The online time counter and the status texts, for the timer and its tests.
    int OnlineSeconds = 0;
    QString StatusText(int panel) const;

    // Tool bar
    QToolBar* TeToolBar1 = nullptr;  // the upper bar: Back ... Help
    QToolButton* Upbutton = nullptr; // Back: the folder above
    QToolButton* Refreshbutton = nullptr;
    QToolButton* DownloadButton = nullptr;
    QToolButton* UploadButton = nullptr;
    QToolButton* ViewButton = nullptr;
    QToolButton* SettingButton = nullptr;
    QToolButton* HelpButton = nullptr;
    // Connection bar
    QToolBar* TeToolBar2 = nullptr;     // the bar below it
    QToolButton* UrlPaster = nullptr;   // pastes an ftp:// address from the clipboard
    QComboBox* FtpServerEdit = nullptr; // server field, its list the history
    QPushButton* ConnectButton = nullptr;
    QLineEdit* UserIDEdit = nullptr; // login
    QLineEdit* PasswordEdit = nullptr;
    QCheckBox* Anonymcheck = nullptr;           // Anonymous
    QLineEdit* FTpPort = nullptr;               // port
    TProtocolChoice* ProtocolBox = nullptr;     // FTP or SFTP
    TEncryptionChoice* EncryptionBox = nullptr; // Plain FTP, TLS if available, Require TLS, Implicit TLS
    // Views
    TVesk* Vesk1 = nullptr;                   // the FTP engine (no widget)
    TSftpSession* Sftp1 = nullptr;            // the SFTP engine (no widget)
    TActiveSession* Session1 = nullptr;       // the current session (Vesk1 or Sftp1)
    TVeskTreeView* VeskTreeView1 = nullptr;   // folder tree, left
    TVeskListView* VeskListView1 = nullptr;   // file list, right
    TVeskMessenger* VeskMessenger1 = nullptr; // protocol log, below
    QSplitter* Splitter2 = nullptr;           // tree and list above, log below
    QSplitter* Splitter3 = nullptr;           // tree left, list right
    QTimer* Intimer = nullptr;                // the online time's one-second tick
    // Main menu. The names are the form's own; the comment says which item each is.
    QAction* hfg1 = nullptr;             // FTP > Connect (Ctrl+B)
    QAction* Disconnect1 = nullptr;      // FTP > Disconnect (Ctrl+D)
    QAction* Exit1 = nullptr;            // FTP > Exit
    QAction* download2 = nullptr;        // Commands > Download (F2)
    QAction* Uploa1 = nullptr;           // Commands > Upload (F7)
    QAction* UploadFolder1 = nullptr;    // Commands > Upload folder...
    QAction* Rename1 = nullptr;          // Commands > Rename (F3)
    QAction* Delete2 = nullptr;          // Commands > Delete (F4)
    QAction* Execute2 = nullptr;         // Commands > Execute (F8)
    QAction* Newfolder2 = nullptr;       // Commands > New Folder (F6)
    QAction* Refresh2 = nullptr;         // Commands > Refresh (F5)
    QAction* Propertes1 = nullptr;       // Commands > Properties (F10)
    QAction* Back2 = nullptr;            // Commands > Back (Ctrl+Z)
    QAction* Descriptions2 = nullptr;    // Commands > Get descriptions
    QAction* Largeicons3 = nullptr;      // Commands > Views > Large Icons
    QAction* Smallicons1 = nullptr;      // Commands > Views > Small Icons
    QAction* List1 = nullptr;            // Commands > Views > List
    QAction* Details2 = nullptr;         // Commands > Views > Details
    QAction* Settings2 = nullptr;        // Settings > Settings (F12)
    QAction* Help = nullptr;             // Help > Help (F1)
    QAction* Readme1 = nullptr;          // Help > Readme
    QAction* CorvaneHomepage1 = nullptr; // Help > Corvane Homepage
    QAction* Reportbug1 = nullptr;       // Help > Report bug
    QAction* About1 = nullptr;           // Help > About
    // Pop-up menus
    QMenu* mouser = nullptr;             // the file list's menu (right click on the list)
    QMenu* viewmen = nullptr;            // the View tool button's menu
    QMenu* LogMenu = nullptr;            // the log pane's menu
    QMenu* Treemenu = nullptr;           // the folder tree's menu
    QAction* download = nullptr;         // list menu > Download
    QAction* Uploa = nullptr;            // list menu > Upload
    QAction* UploadFolder2 = nullptr;    // list menu > Upload folder...
    QAction* MenuRename = nullptr;       // list menu > Rename
    QAction* MenuDelete = nullptr;       // list menu > Delete
    QAction* Execute1 = nullptr;         // list menu > Execute
    QAction* Newfolder1 = nullptr;       // list menu > New Folder
    QAction* Ftp1 = nullptr;             // list menu > Copy url > Ftp
    QAction* Location1 = nullptr;        // list menu > Copy url > Location
    QAction* MenuRefesh = nullptr;       // list menu > Refresh
    QAction* MenuPropertes = nullptr;    // list menu > Properties
    QAction* MenuBack = nullptr;         // list menu > Back
    QAction* MenuDescriptions = nullptr; // list menu > Get descriptions
    QAction* MenuLargeIcon = nullptr;    // list menu > Views > Large Icons
    QAction* MenuSmallIcon = nullptr;    // list menu > Views > Small Icons
    QAction* MenuList = nullptr;         // list menu > Views > List
    QAction* MenuDetails = nullptr;      // list menu > Views > Details
    QAction* Largeicons2 = nullptr;      // View button menu > Large Icons
    QAction* Smallicons4 = nullptr;      // View button menu > Small Icons
    QAction* List3 = nullptr;            // View button menu > List
    QAction* Details1 = nullptr;         // View button menu > Details
    QAction* Clear1 = nullptr;           // log menu > Clear
    QAction* Copy1 = nullptr;            // log menu > Copy
    QAction* Safeas1 = nullptr;          // log menu > Save as...
    QAction* Selectall1 = nullptr;       // log menu > Select All
    QAction* SetFont1 = nullptr;         // log menu > Set Font
    QAction* Rename2 = nullptr;          // tree menu > Rename
    QAction* Delete1 = nullptr;          // tree menu > Delete
    QAction* Newfolder3 = nullptr;       // tree menu > New folder
    QAction* Ftp2 = nullptr;             // tree menu > Copy url > Ftp
    QAction* Location2 = nullptr;        // tree menu > Copy url > Location
    // Handlers that tests and menus press.
    void ConnectButtonClick();
    void UrlPasterClick();
    void FtpServerEditCloseUp();
    void SettingButtonClick();
    void About1Click();
    void Reportbug1Click();
    void IntimerTimer();
    void WriteLogFile();

Q_SIGNALS:
    // The log file of a session end was written (or failed: empty name).
    void LogFileWritten(const QString& fileName);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TRemoteSession& Current() const;
    // mainf.cpp
    void BuildToolBar();
    void BuildConnectionBar();
    void BuildViews();
    void BuildStatusBar();
    void BuildMenus();
    void BuildPopupMenus();
    std::tuple<QAction*, QAction*, QAction*, QAction*> AddViewItems(QMenu* menu);
    QAction* CommandAction(QMenu* menu, const QString& caption, const char* icon, TRemoteCommand command);
    void RunCommand(TRemoteCommand command);
    void UpdateCommandStates();
    void SetViewStyle(int style);
    void ReadSettings();
    void SaveSettings();
    void SetStatus(int panel, const QString& text, const char* icon = nullptr);
    void ShowListMenu(const QPoint& globalPos);
    void ShowTreeMenu(const QPoint& viewportPos);

    // mainfSession.cpp
    void BindEngine();
    void AnonymcheckClick();
    void FillConnectionBar(const TPastedAddress& pasted);
    // ftps:// chooses implicit TLS and its port; otherwise only a port the address names.
    void TakeSchemeAndPort(const TPastedAddress& address);
    void ShowHistoryEntry(const THistoryEntry& entry);
    // The date and time of the lines and the history, as the desktop's locale writes them.
    static QString NowText();
    void SetConnectionBarEnabled(bool enabled);
    void Vesk1LoggedIn();
    void Vesk1FtpQuit();
    void Vesk1FtpBusy();
    void Vesk1FtpReady();
    void Vesk1FtpError(FtpError code, const std::string& text);
    void Vesk1FtpInfo(FtpInfo code);
    // The words of a failed attempt, in the log's error colour and in the status bar.
    void ReportFailure(const QString& words);
    void RetryTick();
    // A pasted or typed address that cannot be taken says why; true when it is refused.
    bool RefuseAddress(const TPastedAddress& address);
    void Vesk1DirectoryChanged();
    void RefreshAfterChange();
    void VeskListView1SelectItem();
    void RecordHistory();
    QString SelectionText();
    // A password the secret store gave after the window was up.
    void SecretArrived();
    // The history row's password the connection bar shows is still on its way.
    bool PasswordPending();

    // mainfSftp.cpp
    void BindSftp();
    // Makes the engine the protocol box names the window's session; false while a
    // session runs.
    bool SwitchToChosenProtocol();
    // The SFTP engine's own settings for a login: start folder and key file.
    void PrepareSftpLogin(const QString& host, const std::optional<QString>& folder);
    bool AnswerSshPrompt(const SshPrompt& prompt, std::string& answer);
    // What makes no sense over SFTP (ASCII mode, index-file descriptions) follows the session.
    void FollowProtocol();
    // SFTP asks for what it lacks (~/.ssh/config's user, the password): no Anonymous.
    bool AnonymousChosen() const;

    // mainfLog.cpp
    void BuildLogMenu();
    void LogMenuPopup();
    void SetFont1Click();
    void Safeas1Click();
    void PlayEventSound(int row);
    void AddDateLine();
    void OpenDocument(const QString& file, const QString& what);
    void LogLine(const QString& line);

    TMainFormSetup setup_;
    // Every action that runs a remote command, with its command: the enabled states are
    // set on each busy and ready, so they are not looked up among all children then.
    std::vector<std::pair<QAction*, TRemoteCommand>> commandActions_;
    std::unique_ptr<TSecretStore> ownSecrets_;
    std::unique_ptr<TSettingsStore> store_;
    TSounds* sounds_ = nullptr;
    QPointer<TSettingsForm> settingsForm_;
    QPointer<TDirsel> dirsel_;
    QPointer<TfrmConfirm> confirm_;
    QPointer<TAtrib> atrib_;
    QPointer<TLogoForm> about_;
    QPointer<TRemoteCommands> commands_;
    QPointer<TTransferCommands> transfers_;
    QPointer<TSessionSecurity> security_;
    TWindowSettings window_;
    QLabel* panels_[4] = {};
    QLabel* panelIcons_[4] = {};
    bool settingsRead_ = false;
    bool closing_ = false;
    int filesSelected_ = 0;
    int foldersSelected_ = 0;
    // "host:port" of the connection attempt running, empty outside one; the failure
    // stays in the status bar until the next attempt.
    QString attemptTarget_;
    QString failure_;
    QTimer* retryTimer_ = nullptr;
    int retrySeconds_ = 0;
    // Key files whose stored passphrase this login tried already: a second question
    // about the same key asks the user.
    QStringList storedPassphraseTried_;
};

} // namespace corvane
