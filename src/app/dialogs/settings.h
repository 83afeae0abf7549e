#pragma once
// TSettingsForm: the options dialog. Its controls are the program's working copy of the
// settings: the settings store fills them at start and saves them at close, other parts
// read them when they need a value, and OK hands the transfer type, keep-alive and
// proxy to the engine.
#include <QDialog>
#include <QString>
#include <QStringList>
#include <array>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace corvane {

class TSettingsStore;
class TSounds;
class TVesk;

// One row of the connection history.
struct THistoryEntry {
    QString host;        // the address as typed
    QString lastConnect; // date and time of the last login
    QString login;
    QString port;
    QString anonymous; // "true" or "false"
    QString password;
    QString encryption; // a TEncryptionChoice token; empty in rows saved before the choice
    bool operator==(const THistoryEntry&) const = default;
};

// Everything the dialog shows that Cancel puts back.
struct TSettingsValues {
    QString email;
    QString transferType;
    QString sshKeyFile;
    bool enableAlive = true;
    int aliveInterval = 30;
    bool enableHistory = true;
    std::array<QString, 5> sounds;
    QString proxyType;
    QString proxyHost;
    int proxyPort = 21;
    QString proxyUser;
    QString proxyPassword;
    bool enableLogging = true;
    QString logFolder;
    bool operator==(const TSettingsValues&) const = default;
};

inline constexpr int kEventRows = 5;

class TSettingsForm final : public QDialog {
    Q_OBJECT
public:
    TSettingsForm(TVesk& engine, TSounds& sounds, QWidget* parent = nullptr);
    ~TSettingsForm() override;

    // Clear of the history deletes the stored rows at once; without a store it only
    // empties the lists.
    void SetStore(TSettingsStore* store) { store_ = store; }

    // Hands transfer type, keep-alive and proxy to the engine, as OK does. False (and
    // nothing handed over) when a number is out of its range.
    bool ApplyToEngine();
    // SFTP transfers are binary: ASCII is not offered while an SFTP session runs.
    void SetAsciiOffered(bool offered);
    // Cancel, Escape and the close box: the values the dialog opened with come back.
    void reject() override;

    TSettingsValues Values() const;
    void SetValues(const TSettingsValues& values);

    // The connection history (HistoryList and its hidden password list ListView1).
    int HistoryCount() const;
    THistoryEntry HistoryEntry(int row) const;
    void SetHistoryEntry(int row, const THistoryEntry& entry);
    int AddHistoryEntry(const THistoryEntry& entry);
    void ClearHistoryRows();
    int CurrentHistoryItem = 0;

    // The sound file of an event row (0 "Login Successful" .. 4 "Disconnect").
    QString EventSoundFile(int row) const;
    void SetEventSoundFile(int row, const QString& fileName);

    static const QStringList& TransferTypeNames();
    // The names the settings file stores ("proxyNone", ...), in the order of TVeskProxyType,
    // and the words the proxy box shows for them.
    static const QStringList& ProxyTypeNames();
    static const QStringList& ProxyTypeCaptions();

    // Navigation and pages.
    QTreeWidget* TeTreeView1 = nullptr;
    QStackedWidget* TePageControl1 = nullptr;
    QWidget* Connection = nullptr;
    QWidget* History = nullptr;
    QWidget* Events = nullptr;
    QWidget* Proxy = nullptr;
    QWidget* Login = nullptr;
    QPushButton* Ok = nullptr;
    QPushButton* Cansel = nullptr;
    // General
    QLineEdit* EmailEdit = nullptr;
    QComboBox* TransferType = nullptr;
    QLineEdit* SshKeyFile = nullptr; // SFTP: a key file tried before ~/.ssh/config's and the agent's
    QToolButton* SshKeyFileButton = nullptr;
    QCheckBox* EnableAlive = nullptr;
    QSpinBox* AliveInterval = nullptr;
    // History
    QTreeWidget* HistoryList = nullptr;
    QTreeWidget* ListView1 = nullptr; // hidden: row i holds the password of HistoryList row i
    QCheckBox* Enablesafehistory = nullptr;
    QPushButton* HistoryClearbutton = nullptr;
    // Events
    QTreeWidget* EventsList = nullptr;
    QLineEdit* EventsEdit = nullptr;
    QToolButton* EventsEditButton = nullptr;
    QToolButton* EventPlay = nullptr;
    // Proxy
    QComboBox* ProxyType = nullptr;
    QLineEdit* ProxyHost2 = nullptr;
    QSpinBox* ProxyPort = nullptr;
    QLineEdit* ProxyUser = nullptr;
    QLineEdit* proxypassword = nullptr;
    // Log
    QCheckBox* EnableLogin = nullptr;
    QLineEdit* Loginfolder = nullptr;
    QToolButton* LoginfolderButton = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* BuildGeneralPage();
    QWidget* BuildHistoryPage();
    QWidget* BuildEventsPage();
    QWidget* BuildProxyPage();
    QWidget* BuildLogPage();

    void TeTreeView1Click();
    void OkClick();
    void ProxyTypeChange();
    void HistoryClearbuttonClick();
    void EventsListClick();
    void EventsEditChange();
    void EventsEditButtonClick();
    void EventPlayClick();
    void LoginfolderButtonClick();
    // True when the spin box holds a whole number in its range; otherwise says so.
    bool CheckRange(QSpinBox* box, const QString& what);

    TVesk& engine_;
    TSounds& sounds_;
    TSettingsStore* store_ = nullptr;
    TSettingsValues opened_; // what Cancel restores
};

} // namespace corvane
