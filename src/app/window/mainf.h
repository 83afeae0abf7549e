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

#include <cstdint>
#include <memory>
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
class TLogoForm;
class TRemoteCommands;
class TSecretStore;
class TSessionSecurity;
class TSettingsForm;
class TSounds;
class TTransferCommands;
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
    TSettingsForm& SettingsForm() const;
    TSettingsStore& Store() const { return *store_; }
    TRemoteCommands& Commands() const;
    TTransferCommands& Transfers() const;
    TSessionSecurity& Security() const;
    // Replaces the commands object (the transfers and file commands plug in here).
    void SetCommands(TRemoteCommands* commands);

    // Fills the connection bar from an ftp:// address as the paste does, ticks Anonymous
    // when it names no login, and connects.
    void OpenAddress(const QString& address);
    // No password saved at close is still on its way to the desktop's keyring.
    bool SecretsSettled() const;
    // The online time counter and the status texts, for the timer and its tests.
    int OnlineSeconds = 0;
    QString StatusText(int panel) const;

    // Tool bar
    QToolBar* TeToolBar1 = nullptr;
    QToolButton* Upbutton = nullptr;
    QToolButton* Refreshbutton = nullptr;
    QToolButton* DownloadButton = nullptr;
    QToolButton* UploadButton = nullptr;
    QToolButton* ViewButton = nullptr;
    QToolButton* SettingButton = nullptr;
    QToolButton* HelpButton = nullptr;
    // Connection bar
    QToolBar* TeToolBar2 = nullptr;
    QToolButton* UrlPaster = nullptr;
    QComboBox* FtpServerEdit = nullptr;
    QPushButton* ConnectButton = nullptr;
    QLineEdit* UserIDEdit = nullptr;
    QLineEdit* PasswordEdit = nullptr;
    QCheckBox* Anonymcheck = nullptr;
    QLineEdit* FTpPort = nullptr;
    TEncryptionChoice* EncryptionBox = nullptr;
    // Views
    TVesk* Vesk1 = nullptr;
    TVeskTreeView* VeskTreeView1 = nullptr;
    TVeskListView* VeskListView1 = nullptr;
    TVeskMessenger* VeskMessenger1 = nullptr;
    QSplitter* Splitter2 = nullptr;
    QSplitter* Splitter3 = nullptr;
    QTimer* Intimer = nullptr;
    // Main menu
    QAction *hfg1 = nullptr, *Disconnect1 = nullptr, *Exit1 = nullptr;
    QAction *download2 = nullptr, *Uploa1 = nullptr, *UploadFolder1 = nullptr, *Rename1 = nullptr,
            *Delete2 = nullptr, *Execute2 = nullptr, *Newfolder2 = nullptr, *Refresh2 = nullptr,
            *Propertes1 = nullptr, *Back2 = nullptr, *Descriptions2 = nullptr;
    QAction *Largeicons3 = nullptr, *Smallicons1 = nullptr, *List1 = nullptr, *Details2 = nullptr;
    QAction *Settings2 = nullptr, *Help = nullptr, *Readme1 = nullptr, *CorvaneHomepage1 = nullptr,
            *Reportbug1 = nullptr, *About1 = nullptr;
    // Pop-up menus
    QMenu *mouser = nullptr, *viewmen = nullptr, *LogMenu = nullptr, *Treemenu = nullptr;
    QAction *download = nullptr, *Uploa = nullptr, *UploadFolder2 = nullptr, *MenuRename = nullptr,
            *MenuDelete = nullptr, *Execute1 = nullptr, *Newfolder1 = nullptr, *Ftp1 = nullptr,
            *Location1 = nullptr, *MenuRefesh = nullptr, *MenuPropertes = nullptr, *MenuBack = nullptr,
            *MenuDescriptions = nullptr;
    QAction *MenuLargeIcon = nullptr, *MenuSmallIcon = nullptr, *MenuList = nullptr, *MenuDetails = nullptr;
    QAction *Largeicons2 = nullptr, *Smallicons4 = nullptr, *List3 = nullptr, *Details1 = nullptr;
    QAction *Clear1 = nullptr, *Copy1 = nullptr, *Safeas1 = nullptr, *Selectall1 = nullptr,
            *SetFont1 = nullptr;
    QAction *Rename2 = nullptr, *Delete1 = nullptr, *Newfolder3 = nullptr, *Ftp2 = nullptr,
            *Location2 = nullptr;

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
};

} // namespace corvane
