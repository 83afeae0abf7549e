/*
 * Builds and runs the main window. The constructor creates the FTP and SFTP engines, then a
 * session wrapper that the views, messenger, commands, transfers and security object all follow,
 * then the widgets, menus and timers, and finally the settings store and the command objects. Each
 * command menu entry and tool button is recorded in commandActions_ with a wanted flag.
 * UpdateCommandStates recomputes their enabled state from that flag, the commands' availability
 * and whether a queue runs. Settings are read on the first show and saved once on close. Before
 * accepting a close, the window closes any modal dialog and aborts or disconnects the session.
 */
#include "app/window/mainf.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidgetItem>

#include <tuple>

#include "app/Latin1Text.h"
#include "app/commands/FileCommands.h"
#include "app/commands/RemoteCommands.h"
#include "app/dialogs/DirSelect.h"
#include "app/dialogs/atribut.h"
#include "app/dialogs/confirm.h"
#include "app/dialogs/settings.h"
#include "app/stores/SecretStore.h"
#include "app/stores/Sounds.h"
#include "app/transfers/TransferCommands.h"
#include "app/window/EncryptionChoice.h"
#include "app/window/Logo.h"
#include "app/window/ProtocolChoice.h"
#include "app/window/SessionSecurity.h"
#include "controls/FtpListView.h"
#include "controls/FtpMsg.h"
#include "controls/FtpTreeView.h"
#include "engine/ftp/Ftp.h"
#include "engine/session/ActiveSession.h"
#include "engine/sftp/SftpSession.h"

namespace corvane {

namespace {

// A name the theme lacks gives an empty icon, so tool buttons still show their caption under the
// empty icon space.
QIcon ThemeIcon(const char* name) {
    return QIcon::fromTheme(Text(name));
}

// The engine's values as the main window keeps them; binary transfers, "Auto" included.
void SetWindowEngineDefaults(TVesk& engine) {
    // Port 21 matches the starting text of the port field.
    engine.Port = 21;
    engine.TimeOut = 20;
    engine.Passive = true;
    engine.TransferMode = TVeskTransferType::BinaryTransfer;
    engine.ServerType = TVeskServerType::ftpstAutoDetect;
    engine.ProxyType = TVeskProxyType::proxyHost;
    engine.InitialDirectory = "/";
    engine.Cache = false;
    engine.CacheExpire = 0;
    engine.Retries = 0;
    engine.RetryInterval = 0;
    // Keep-alive starts at zero; ReadSettings later applies the saved interval through the
    // settings form.
    engine.SetNoopInterval(0);
}

// The SFTP engine as the window keeps it: fresh listings, one attempt, the login folder
// the server gives unless the address names one.
void SetWindowEngineDefaults(TSftpSession& engine) {
    engine.InitialDirectory.clear();
    engine.Cache = false;
    engine.CacheExpire = 0;
    engine.Retries = 0;
    engine.RetryInterval = 0;
}

using ViewStyle = TVeskListView::TViewStyle;

// Dynamic property on each command action: whether its menu wants the entry enabled at all.
// UpdateCommandStates ANDs it with the command's availability.
const char* kWanted = "corvaneWanted";

// The stored names of the four view styles, in the order of the view menu.
const char* const kViews[] = {"vsIcon", "vsSmallIcon", "vsList", "vsReport"};
// Dynamic property holding the action's TRemoteCommand as an int.
const char* kCommand = "corvaneCommand";

} // namespace

TMainForm::TMainForm(TMainFormSetup setup, QWidget* parent) : QMainWindow(parent), setup_(std::move(setup)) {
    setObjectName(Text("MainForm"));
    setWindowTitle(Text("Corvane"));
    setWindowIcon(QIcon::fromTheme(Text("corvane"), QIcon(Text(":/corvane/128x128/apps/corvane.png"))));
    setMinimumSize(kMinWidth, kMinHeight);
    resize(kMinWidth, kMinHeight + 40);

    // Both engines are parented to the window, so Qt deletes them with it. The destructor first
    // detaches everything that still refers to them.
    Vesk1 = new TVesk(this);
    SetWindowEngineDefaults(*Vesk1);
    Vesk1->KeepRawListing = false; // nothing in the window reads the lines again
    Sftp1 = new TSftpSession(this);
    SetWindowEngineDefaults(*Sftp1);
    // Before the views: whatever hears the session hears it through this one.
    Session1 = new TActiveSession(*Vesk1, this);
    sounds_ = new TSounds(this);

    // BuildMenus hangs the upload menu on UploadButton, so the tool bar must come first.
    // SetViewStyle below checks the view items of all three menus, so it has to run after all the
    // menu builders.
    BuildViews();
    BuildToolBar();
    BuildConnectionBar();
    BuildStatusBar();
    BuildMenus();
    BuildPopupMenus();
    BuildLogMenu();
    // The view menus show the view the list starts in.
    SetViewStyle(static_cast<int>(VeskListView1->ViewStyle()));

    // Both timers tick once a second but are not started here. closeEvent stops Intimer before the
    // session is torn down.
    Intimer = new QTimer(this);
    Intimer->setInterval(1000);
    connect(Intimer, &QTimer::timeout, this, &TMainForm::IntimerTimer);
    retryTimer_ = new QTimer(this);
    retryTimer_->setInterval(1000);
    connect(retryTimer_, &QTimer::timeout, this, &TMainForm::RetryTick);

    // The other forms, in the order the program makes them; the transfer window and the
    // wait window come with the transfer commands.
    dirsel_ = new TDirsel(this);
    settingsForm_ = new TSettingsForm(*Vesk1, *sounds_, this);
    confirm_ = new TfrmConfirm(this);
    atrib_ = new TAtrib(this);
    about_ = new TLogoForm(TLogoForm::Role::About, setup_.homepage, this);

    TSecretStore* secrets = setup_.secrets;
    // Without a store from setup, the window owns a keychain store through ownSecrets_.
    // SecretsSettled then waits on that store.
    if (!secrets) {
        QPointer<TMainForm> self(this);
        ownSecrets_ = std::make_unique<TKeychainSecretStore>(Text("Corvane"), [self](const QString& line) {
            if (self) self->LogLine(line);
        });
        secrets = ownSecrets_.get();
    }
    // Each log callback holds a QPointer, so a line that arrives after the window is destroyed is
    // dropped.
    QPointer<TMainForm> self(this);
    store_ = std::make_unique<TSettingsStore>(*secrets, setup_.iniFile, [self](const QString& line) {
        if (self) self->LogLine(line);
    });
    settingsForm_->SetStore(store_.get());
    // The store calls back into the window when a secret arrives; the window owns the store, so
    // this raw this capture ends with it.
    store_->SecretArrived = [this] { SecretArrived(); };

    transfers_ = new TTransferCommands(
        *Session1, *VeskListView1, *dirsel_, *confirm_, *settingsForm_, *sounds_,
        [self](const QString& line) {
            if (self) self->LogLine(line);
        },
        this);
    // Starting or ending transfers re-runs the enable rules, so commands that interleave with a
    // queue are disabled while it runs.
    connect(transfers_, &TTransferCommands::RunningChanged, this, &TMainForm::UpdateCommandStates);
    security_ = new TSessionSecurity(
        *Vesk1, *Session1, *statusBar(), setup_.trustFile,
        [self](const QString& line) {
            if (self) self->LogLine(line);
        },
        this);
    // The file commands get the views, the messenger and the attribute dialog. Their desktop and
    // open callbacks reach the transfers through QPointer copies, and return an empty list or
    // false once the transfer commands are gone.
    auto* fileCommands =
        new TFileCommands(*Session1, VeskListView1, VeskTreeView1, VeskMessenger1, atrib_, this);
    // Files dropped from the desktop go up into the folder they were dropped on, folders
    // as the trees they are.
    connect(fileCommands, &TFileCommands::LocalFilesDropped, this,
            [this](const QStringList& paths, const std::string& remoteFolder) {
                if (transfers_) transfers_->Upload(paths, remoteFolder, TUploadLayout::Tree);
            });
    // Rows dragged onto the desktop: into the folder a target names, else what comes down
    // at once into a private folder the file manager copies from.
    fileCommands->FetchForDesktop = [transfers = QPointer<TTransferCommands>(transfers_)](
                                        const std::string& folder, const std::vector<std::string>& folders,
                                        const std::vector<std::string>& files) {
        return transfers ? transfers->DownloadForDesktop(folder, folders, files) : QList<QUrl>();
    };
    fileCommands->SaveForDesktop = [transfers = QPointer<TTransferCommands>(transfers_)](
                                       const QString& localFolder, const std::string& folder,
                                       const std::vector<std::string>& folders,
                                       const std::vector<std::string>& files) {
        return transfers && transfers->DownloadIntoFolder(localFolder, folder, folders, files);
    };
    fileCommands->OpenFile = [transfers = QPointer<TTransferCommands>(transfers_)](const std::string& name) {
        if (transfers) transfers->Execute(name);
    };
    // SetCommands takes over ownership through parenting and connects the queue state signal.
    SetCommands(fileCommands);
    BindEngine();
    BindSftp();

    VeskMessenger1->AddLine(Text("Corvane ") + TLogoForm::VersionText());
    VeskMessenger1->AddLine(QString());
    // Panel 3 shows the connection state, starting with Offline.
    SetStatus(3, Text("Offline"), "network-offline");
    UpdateCommandStates();
}

TMainForm::~TMainForm() {
    // The views and the commands hold the engine; they go before it does.
    if (VeskListView1) VeskListView1->SetClient(nullptr);
    if (VeskTreeView1) VeskTreeView1->SetClient(nullptr);
    if (VeskMessenger1) VeskMessenger1->SetClient(nullptr);
    // QObject deletes children only after this body runs, in creation order with the engines
    // first. The commands are therefore deleted here explicitly, before them.
    delete commands_.data();
}

TRemoteSession& TMainForm::Current() const {
    // Goes through Session1 on every call, so callers always see whichever engine the wrapper
    // holds at that moment.
    return **Session1;
}

bool TMainForm::SecretsSettled() const {
    // True when setup supplied the secrets, since there is nothing to wait for; otherwise it is
    // the own keychain store's Settled.
    return !ownSecrets_ || ownSecrets_->Settled();
}

TSettingsForm& TMainForm::SettingsForm() const {
    return *settingsForm_;
}

TRemoteCommands& TMainForm::Commands() const {
    return *commands_;
}

TTransferCommands& TMainForm::Transfers() const {
    return *transfers_;
}

TSessionSecurity& TMainForm::Security() const {
    return *security_;
}

void TMainForm::SetCommands(TRemoteCommands* commands) {
    // A replaced command object is freed with deleteLater rather than delete, because it may still
    // be on the stack of a running call. Passing null leaves no commands, and UpdateCommandStates
    // then disables their actions.
    if (commands_ && commands_ != commands) commands_->deleteLater();
    commands_ = commands;
    if (commands_) {
        commands_->setParent(this);
        connect(commands_, &TRemoteCommands::QueueStateChanged, this, &TMainForm::UpdateCommandStates);
    }
    UpdateCommandStates();
}

// --- Layout -----------------------------------------------------------------------------

void TMainForm::BuildViews() {
    VeskTreeView1 = new TVeskTreeView;
    VeskTreeView1->setObjectName(Text("VeskTreeView1"));
    VeskTreeView1->setIndentation(19);
    VeskTreeView1->setRootIsDecorated(false);
    VeskTreeView1->setSortingEnabled(true);
    VeskTreeView1->sortByColumn(0, Qt::AscendingOrder);
    VeskTreeView1->Preload = true;
    VeskTreeView1->SetWebStyle(true);
    VeskTreeView1->SetAccept(true);
    // The tree, the list and the messenger all follow Session1, not an engine, so they keep
    // working across a switch between FTP and SFTP.
    VeskTreeView1->Follow(*Session1);
    VeskTreeView1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(VeskTreeView1, &QWidget::customContextMenuRequested, this, &TMainForm::ShowTreeMenu);

    VeskListView1 = new TVeskListView;
    VeskListView1->setObjectName(Text("VeskListView1"));
    VeskListView1->SortType = TVeskSortBase::stName;
    VeskListView1->SetWebStyle(false);
    VeskListView1->SetAccept(false);
    VeskListView1->SetViewStyle(ViewStyle::vsReport);
    VeskListView1->Follow(*Session1);
    // The report view and the icon view of the list get the same pop-up. The requested position is
    // in viewport coordinates, so it is mapped through each view's own viewport.
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(VeskListView1->ReportView()),
                                    static_cast<QAbstractItemView*>(VeskListView1->IconView())}) {
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(view, &QWidget::customContextMenuRequested, this,
                [this, view](const QPoint& pos) { ShowListMenu(view->viewport()->mapToGlobal(pos)); });
    }
    connect(VeskListView1->SelectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TMainForm::VeskListView1SelectItem);
    // With 12 rows after a refill, panel 0 reads "12 - Item(s)". While no session is connected,
    // the panel is left as it is.
    connect(VeskListView1->Model(), &QAbstractItemModel::modelReset, this, [this] {
        if (Current().Connected)
            SetStatus(0, QString::number(VeskListView1->Model()->rowCount()) + Text(" - Item(s)"));
        // A refill drops the selection without a word: the selection's commands and
        // counts follow it here.
        VeskListView1SelectItem();
    });

    VeskMessenger1 = new TVeskMessenger;
    VeskMessenger1->setObjectName(Text("VeskMessenger1"));
    VeskMessenger1->SetStyle(TMessengerStyle::msgVesk);
    VeskMessenger1->AutoScroll = true;
    VeskMessenger1->setLineWrapMode(QPlainTextEdit::NoWrap);
    VeskMessenger1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    VeskMessenger1->Follow(*Session1);

    Splitter3 = new QSplitter(Qt::Horizontal);
    Splitter3->setObjectName(Text("Splitter3"));
    Splitter3->addWidget(VeskTreeView1);
    Splitter3->addWidget(VeskListView1);
    Splitter3->setStretchFactor(0, 0);
    Splitter3->setStretchFactor(1, 1);
    // The tree starts 185 pixels wide and keeps that width (stretch 0), while the list takes the
    // rest and every later gain in width.
    Splitter3->setSizes({185, kMinWidth - 185});

    Splitter2 = new QSplitter(Qt::Vertical);
    Splitter2->setObjectName(Text("Splitter2"));
    Splitter2->setHandleWidth(6);
    Splitter2->addWidget(Splitter3);
    Splitter2->addWidget(VeskMessenger1);
    Splitter2->setStretchFactor(0, 1);
    Splitter2->setStretchFactor(1, 0);
    // The log pane starts at 96 pixels high, and only the views grow when the window grows.
    Splitter2->setSizes({400, 96});
    setCentralWidget(Splitter2);

    // Until a login the views have nothing to show and take no clicks.
    VeskTreeView1->setEnabled(false);
    VeskListView1->setEnabled(false);
}

void TMainForm::BuildToolBar() {
    TeToolBar1 = addToolBar(Text("Tools"));
    TeToolBar1->setObjectName(Text("TeToolBar1"));
    TeToolBar1->setMovable(false);
    TeToolBar1->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    TeToolBar1->setIconSize(QSize(24, 24));
    // Each action is parented to its button, so it is deleted with the button. The button shows
    // the action's text and icon.
    const auto button = [this](const char* name, const char* caption, const char* icon) {
        auto* b = new QToolButton;
        b->setObjectName(Text(name));
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        auto* action = new QAction(ThemeIcon(icon), Text(caption), b);
        b->setDefaultAction(action);
        b->setMinimumWidth(64);
        TeToolBar1->addWidget(b);
        return b;
    };
    Upbutton = button("Upbutton", "Back", "go-previous");
    Refreshbutton = button("Refreshbutton", "Refresh", "view-refresh");
    TeToolBar1->addSeparator();
    DownloadButton = button("DownloadButton", "Download", "go-down");
    UploadButton = button("UploadButton", "Upload", "go-up");
    TeToolBar1->addSeparator();
    ViewButton = button("ViewButton", "View", "format-justify-fill");
    SettingButton = button("SettingButton", "Settings", "preferences-system");
    TeToolBar1->addSeparator();
    HelpButton = button("HelpButton", "Help", "help-browser");

    // Tool bar commands start unwanted, so UpdateCommandStates keeps them disabled while their
    // flag stays false. They share commandActions_ with the menu entries.
    const auto command = [this](QToolButton* b, TRemoteCommand c) {
        b->defaultAction()->setProperty(kCommand, static_cast<int>(c));
        b->defaultAction()->setProperty(kWanted, false);
        commandActions_.emplace_back(b->defaultAction(), c);
        connect(b->defaultAction(), &QAction::triggered, this, [this, c] { RunCommand(c); });
    };
    command(Upbutton, TRemoteCommand::Back);
    command(Refreshbutton, TRemoteCommand::Refresh);
    command(DownloadButton, TRemoteCommand::Download);
    command(UploadButton, TRemoteCommand::Upload);
    // The View button has no command; it pops up the view menu at the cursor.
    connect(ViewButton->defaultAction(), &QAction::triggered, this,
            [this] { viewmen->popup(QCursor::pos()); });
    connect(SettingButton->defaultAction(), &QAction::triggered, this, &TMainForm::SettingButtonClick);
    connect(HelpButton->defaultAction(), &QAction::triggered, this,
            [this] { OpenDocument(setup_.helpFile, Text("help file")); });
}

void TMainForm::BuildConnectionBar() {
    addToolBarBreak();
    TeToolBar2 = addToolBar(Text("Connection"));
    TeToolBar2->setObjectName(Text("TeToolBar2"));
    TeToolBar2->setMovable(false);
    auto* bar = new QWidget;
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(2, 0, 2, 0);

    UrlPaster = new QToolButton;
    UrlPaster->setObjectName(Text("UrlPaster"));
    UrlPaster->setAutoRaise(true);
    UrlPaster->setIcon(ThemeIcon("edit-paste"));
    UrlPaster->setToolTip(Text("Add Url"));
    connect(UrlPaster, &QToolButton::clicked, this, &TMainForm::UrlPasterClick);
    row->addWidget(UrlPaster);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Sunken);
    row->addWidget(divider);

    const auto label = [row](const char* caption, QWidget* buddy) {
        auto* l = new QLabel(Text(caption));
        l->setBuddy(buddy);
        row->addWidget(l);
    };
    FtpServerEdit = new QComboBox;
    FtpServerEdit->setObjectName(Text("FtpServerEdit"));
    FtpServerEdit->setEditable(true);
    // NoInsert keeps typed addresses out of the drop-down, which holds only the history rows
    // ReadSettings puts there.
    FtpServerEdit->setInsertPolicy(QComboBox::NoInsert);
    FtpServerEdit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    FtpServerEdit->setMinimumWidth(150); // a host name stays readable when the bar is short of room
    FtpServerEdit->lineEdit()->setPlaceholderText(Text("ftp.example.org/pub"));
    label("&Address", FtpServerEdit);
    row->addWidget(FtpServerEdit, 1);
    // Picking a row of the drop-down, by mouse or keys, fills the other fields.
    connect(FtpServerEdit, &QComboBox::activated, this, [this] { FtpServerEditCloseUp(); });

    ConnectButton = new QPushButton(Text("Connect"));
    ConnectButton->setObjectName(Text("ConnectButton"));
    ConnectButton->setFixedWidth(105);
    connect(ConnectButton, &QPushButton::clicked, this, &TMainForm::ConnectButtonClick);
    row->addWidget(ConnectButton);

    UserIDEdit = new QLineEdit;
    UserIDEdit->setObjectName(Text("UserIDEdit"));
    label("&Login", UserIDEdit);
    row->addWidget(UserIDEdit);
    PasswordEdit = new QLineEdit;
    PasswordEdit->setObjectName(Text("PasswordEdit"));
    PasswordEdit->setEchoMode(QLineEdit::Password);
    label("Pass&word", PasswordEdit);
    row->addWidget(PasswordEdit);
    Anonymcheck = new QCheckBox(Text("Anon&ymous"));
    Anonymcheck->setObjectName(Text("Anonymcheck"));
    connect(Anonymcheck, &QCheckBox::toggled, this, &TMainForm::AnonymcheckClick);
    row->addWidget(Anonymcheck);
    FTpPort = new QLineEdit(Text("21"));
    FTpPort->setObjectName(Text("FTpPort"));
    FTpPort->setFixedWidth(56);
    label("Po&rt", FTpPort);
    row->addWidget(FTpPort);
    // The protocol choice is given the port field, the encryption box and the Anonymous box, so it
    // can only be built after all three exist.
    EncryptionBox = new TEncryptionChoice(FTpPort);
    EncryptionBox->setAccessibleName(Text("Encryption"));
    ProtocolBox = new TProtocolChoice(FTpPort, EncryptionBox, Anonymcheck);
    ProtocolBox->setAccessibleName(Text("Protocol"));
    // A protocol change also re-runs AnonymcheckClick, so the login fields follow the new
    // protocol.
    connect(ProtocolBox, &QComboBox::currentIndexChanged, this, &TMainForm::AnonymcheckClick);
    row->addWidget(ProtocolBox);
    row->addWidget(EncryptionBox);
    TeToolBar2->addWidget(bar);

    // Enter in any field connects; the key still reaches the field. The address box hands
    // its keys to its line edit past that edit's filters: the edit's own signal tells.
    for (QWidget* field : {static_cast<QWidget*>(UserIDEdit), static_cast<QWidget*>(PasswordEdit),
                           static_cast<QWidget*>(FTpPort)})
        field->installEventFilter(this);
    // Queued, so the connect starts only after the line edit has finished handling the key.
    connect(FtpServerEdit->lineEdit(), &QLineEdit::returnPressed, this, &TMainForm::ConnectButtonClick,
            Qt::QueuedConnection);
}

void TMainForm::BuildStatusBar() {
    auto* bar = statusBar();
    bar->setObjectName(Text("TeStatusBar2"));
    bar->setSizeGripEnabled(true);
    // Minimum widths of the four panels in order. Panel 2 alone gets stretch 1 in the loop below,
    // so any spare width goes to it.
    const int widths[4] = {100, 250, 300, 200};
    for (int i = 0; i < 4; ++i) {
        auto* panel = new QWidget;
        auto* layout = new QHBoxLayout(panel);
        layout->setContentsMargins(4, 0, 4, 0);
        layout->setSpacing(4);
        panelIcons_[i] = new QLabel;
        panelIcons_[i]->setFixedSize(16, 16);
        panelIcons_[i]->hide();
        panels_[i] = new QLabel;
        panels_[i]->setObjectName(QStringLiteral("Panel%1").arg(i));
        // A long text (the reason a connection failed) is cut, not widening the window.
        panels_[i]->setMinimumWidth(1);
        layout->addWidget(panelIcons_[i]);
        layout->addWidget(panels_[i], 1);
        panel->setMinimumWidth(widths[i]);
        bar->addWidget(panel, i == 2 ? 1 : 0);
    }
}

void TMainForm::SetStatus(int panel, const QString& text, const char* icon) {
    panels_[panel]->setText(text);
    panels_[panel]->setToolTip(text);
    // A null icon name clears and hides the icon label; the tooltip always repeats the text, so
    // cut text can still be read.
    if (icon) {
        panelIcons_[panel]->setPixmap(ThemeIcon(icon).pixmap(16, 16));
        panelIcons_[panel]->show();
    } else {
        panelIcons_[panel]->clear();
        panelIcons_[panel]->hide();
    }
}

QString TMainForm::StatusText(int panel) const {
    return panels_[panel]->text();
}

// --- Menus ------------------------------------------------------------------------------

QAction* TMainForm::CommandAction(QMenu* menu, const QString& caption, const char* icon,
                                  TRemoteCommand command) {
    // Like the tool bar's commands, every menu command starts unwanted and is recorded in
    // commandActions_ for UpdateCommandStates.
    auto* action = menu->addAction(ThemeIcon(icon), caption);
    action->setProperty(kCommand, static_cast<int>(command));
    action->setProperty(kWanted, false);
    commandActions_.emplace_back(action, command);
    connect(action, &QAction::triggered, this, [this, command] { RunCommand(command); });
    return action;
}

void TMainForm::BuildMenus() {
    QMenu* ftp = menuBar()->addMenu(Text("&FTP"));
    hfg1 = ftp->addAction(ThemeIcon("network-transmit-receive"), Text("Connect"));
    hfg1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_B));
    Disconnect1 = ftp->addAction(ThemeIcon("network-offline"), Text("Disconnect"));
    Disconnect1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    Disconnect1->setEnabled(false);
    ftp->addSeparator();
    Exit1 = ftp->addAction(ThemeIcon("application-exit"), Text("Exit"));
    Exit1->setShortcut(QKeySequence::Quit);
    // Connect and Disconnect both run ConnectButtonClick. Disconnect starts disabled.
    connect(hfg1, &QAction::triggered, this, &TMainForm::ConnectButtonClick);
    connect(Disconnect1, &QAction::triggered, this, &TMainForm::ConnectButtonClick);
    connect(Exit1, &QAction::triggered, this, &QWidget::close);

    QMenu* commands = menuBar()->addMenu(Text("&Commands"));
    download2 = CommandAction(commands, Text("Download"), "go-down", TRemoteCommand::Download);
    download2->setShortcut(Qt::Key_F2);
    Uploa1 = CommandAction(commands, Text("Upload"), "go-up", TRemoteCommand::Upload);
    Uploa1->setShortcut(Qt::Key_F7);
    UploadFolder1 = CommandAction(commands, Text("Upload folder..."), "folder", TRemoteCommand::UploadFolder);
    // The tool bar's Upload button offers both.
    auto* uploads = new QMenu(UploadButton);
    // The Upload button's menu reuses the Commands menu's actions, so their enabled states always
    // match.
    uploads->addActions({Uploa1, UploadFolder1});
    UploadButton->setMenu(uploads);
    UploadButton->setPopupMode(QToolButton::MenuButtonPopup);
    commands->addSeparator();
    Rename1 = CommandAction(commands, Text("Rename"), "edit-select-all", TRemoteCommand::Rename);
    Rename1->setShortcut(Qt::Key_F3);
    Delete2 = CommandAction(commands, Text("Delete"), "edit-delete", TRemoteCommand::Delete);
    Delete2->setShortcut(Qt::Key_F4);
    Execute2 = CommandAction(commands, Text("Execute"), "system-run", TRemoteCommand::Execute);
    Execute2->setShortcut(Qt::Key_F8);
    Newfolder2 = CommandAction(commands, Text("New Folder"), "folder-new", TRemoteCommand::NewFolder);
    Newfolder2->setShortcut(Qt::Key_F6);
    commands->addSeparator();
    Refresh2 = CommandAction(commands, Text("Refresh"), "view-refresh", TRemoteCommand::RefreshOnly);
    Refresh2->setShortcut(Qt::Key_F5);
    Descriptions2 = CommandAction(commands, Text("Get descriptions"), "accessories-text-editor",
                                  TRemoteCommand::GetDescriptions);
    commands->addSeparator();
    QMenu* views = commands->addMenu(ThemeIcon("format-justify-fill"), Text("Views"));
    // Four separate item sets are made, one per menu, and SetViewStyle keeps all of them checked
    // alike.
    std::tie(Largeicons3, Smallicons1, List1, Details2) = AddViewItems(views);
    Propertes1 =
        CommandAction(commands, Text("Properties"), "document-properties", TRemoteCommand::Properties);
    Propertes1->setShortcut(Qt::Key_F10);
    Back2 = CommandAction(commands, Text("Back"), "go-previous", TRemoteCommand::Back);
    Back2->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));

    QMenu* settings = menuBar()->addMenu(Text("&Settings"));
    Settings2 = settings->addAction(ThemeIcon("preferences-system"), Text("Settings"));
    Settings2->setShortcut(Qt::Key_F12);
    connect(Settings2, &QAction::triggered, this, &TMainForm::SettingButtonClick);

    QMenu* help = menuBar()->addMenu(Text("&Help"));
    Help = help->addAction(ThemeIcon("help-browser"), Text("Help"));
    Help->setShortcut(QKeySequence::HelpContents);
    Readme1 = help->addAction(ThemeIcon("text-x-generic"), Text("Readme"));
    help->addSeparator();
    CorvaneHomepage1 = help->addAction(ThemeIcon("go-home"), Text("Corvane Homepage"));
    Reportbug1 = help->addAction(ThemeIcon("mail-send"), Text("Report bug"));
    help->addSeparator();
    About1 = help->addAction(ThemeIcon("help-about"), Text("About"));
    connect(Help, &QAction::triggered, this, [this] { OpenDocument(setup_.helpFile, Text("help file")); });
    connect(Readme1, &QAction::triggered, this, [this] { OpenDocument(setup_.readmeFile, Text("readme")); });
    connect(CorvaneHomepage1, &QAction::triggered, this,
            [this] { OpenDocument(setup_.homepage, Text("home page")); });
    connect(Reportbug1, &QAction::triggered, this, &TMainForm::Reportbug1Click);
    connect(About1, &QAction::triggered, this, &TMainForm::About1Click);
}

// The four view styles; every "Views" entry does what the view menu's item of the same
// caption does.
std::tuple<QAction*, QAction*, QAction*, QAction*> TMainForm::AddViewItems(QMenu* menu) {
    QAction* items[4];
    const char* const captions[] = {"Large icons", "Small icons", "List", "Details"};
    // The index i is passed to SetViewStyle, so the caption order must match kViews and the style
    // table there.
    for (int i = 0; i < 4; ++i) {
        items[i] = menu->addAction(Text(captions[i]));
        items[i]->setCheckable(true);
        connect(items[i], &QAction::triggered, this, [this, i] { SetViewStyle(i); });
    }
    return {items[0], items[1], items[2], items[3]};
}

void TMainForm::BuildPopupMenus() {
    viewmen = new QMenu(this);
    viewmen->setObjectName(Text("viewmen"));
    std::tie(Largeicons2, Smallicons4, List3, Details1) = AddViewItems(viewmen);

    mouser = new QMenu(this);
    mouser->setObjectName(Text("mouser"));
    download = CommandAction(mouser, Text("Download"), "go-down", TRemoteCommand::Download);
    Uploa = CommandAction(mouser, Text("Upload"), "go-up", TRemoteCommand::Upload);
    UploadFolder2 = CommandAction(mouser, Text("Upload folder..."), "folder", TRemoteCommand::UploadFolder);
    mouser->addSeparator();
    MenuRename = CommandAction(mouser, Text("Rename"), "edit-select-all", TRemoteCommand::Rename);
    MenuDelete = CommandAction(mouser, Text("Delete"), "edit-delete", TRemoteCommand::Delete);
    Execute1 = CommandAction(mouser, Text("Execute"), "system-run", TRemoteCommand::Execute);
    Newfolder1 = CommandAction(mouser, Text("New Folder"), "folder-new", TRemoteCommand::NewFolder);
    QMenu* copyUrl = mouser->addMenu(ThemeIcon("edit-copy"), Text("Copy url"));
    Ftp1 = CommandAction(copyUrl, Text("Ftp"), "folder-remote", TRemoteCommand::CopyFtpUrl);
    Location1 = CommandAction(copyUrl, Text("Location"), "folder", TRemoteCommand::CopyLocation);
    mouser->addSeparator();
    MenuRefesh = CommandAction(mouser, Text("Refresh"), "view-refresh", TRemoteCommand::Refresh);
    MenuDescriptions = CommandAction(mouser, Text("Get descriptions"), "accessories-text-editor",
                                     TRemoteCommand::GetDescriptions);
    mouser->addSeparator();
    QMenu* views = mouser->addMenu(ThemeIcon("format-justify-fill"), Text("Views"));
    std::tie(MenuLargeIcon, MenuSmallIcon, MenuList, MenuDetails) = AddViewItems(views);
    MenuPropertes =
        CommandAction(mouser, Text("Properties"), "document-properties", TRemoteCommand::Properties);
    MenuBack = CommandAction(mouser, Text("Back"), "go-previous", TRemoteCommand::Back);

    Treemenu = new QMenu(this);
    Treemenu->setObjectName(Text("Treemenu"));
    Rename2 = CommandAction(Treemenu, Text("Rename"), "edit-select-all", TRemoteCommand::TreeRename);
    Delete1 = CommandAction(Treemenu, Text("Delete"), "edit-delete", TRemoteCommand::TreeDelete);
    Newfolder3 = CommandAction(Treemenu, Text("New folder"), "folder-new", TRemoteCommand::TreeNewFolder);
    Treemenu->addSeparator();
    QMenu* treeUrl = Treemenu->addMenu(ThemeIcon("edit-copy"), Text("Copy url"));
    Ftp2 = CommandAction(treeUrl, Text("Ftp"), "folder-remote", TRemoteCommand::TreeCopyFtpUrl);
    Location2 = CommandAction(treeUrl, Text("Location"), "folder", TRemoteCommand::TreeCopyLocation);

    // What the window shows at start: the pop-up's own entries that need no session.
    for (QAction* action : {Uploa, UploadFolder2, Newfolder1, Ftp1, Location1, MenuRefesh, MenuPropertes,
                            MenuBack, Rename2, Delete1, Newfolder3, Ftp2, Location2})
        action->setProperty(kWanted, true);
    MenuPropertes->setProperty(kWanted, true);
}

// style must be 0 to 3: it indexes kStyles and the action groups without a range check. For style
// 2 the list becomes vsList, and List3, List1 and MenuList are checked while the others are
// unchecked.
void TMainForm::SetViewStyle(int style) {
    static constexpr ViewStyle kStyles[] = {ViewStyle::vsIcon, ViewStyle::vsSmallIcon, ViewStyle::vsList,
                                            ViewStyle::vsReport};
    VeskListView1->SetViewStyle(kStyles[style]);
    QAction* const groups[3][4] = {{Largeicons2, Smallicons4, List3, Details1},
                                   {Largeicons3, Smallicons1, List1, Details2},
                                   {MenuLargeIcon, MenuSmallIcon, MenuList, MenuDetails}};
    for (const auto& group : groups)
        for (int i = 0; i < 4; ++i)
            group[i]->setChecked(i == style);
    // The new view keeps the context menu and the item count.
    if (Current().Connected)
        SetStatus(0, QString::number(VeskListView1->Model()->rowCount()) + Text(" - Item(s)"));
}

// Enabled state = what the session rules want, and the command is built, and no queue
// is in its way.
void TMainForm::UpdateCommandStates() {
    // Returns until BuildMenus has created the actions.
    if (!download2) return;
    // A running command queue or a running transfer counts as a queue in the way.
    const bool queue = (commands_ && commands_->QueueRunning()) || (transfers_ && transfers_->Running());
    // The list's keys, clicks and column headers obey the same rule as the menus.
    if (commands_) commands_->SetHeld(queue);
    for (const auto& [action, command] : commandActions_) {
        // Transfer commands need only the transfer object to exist; every other command asks
        // commands_. For example, while a transfer runs, a command for which Interleaves is true
        // is disabled even if it is available and wanted.
        const bool available = TTransferCommands::Handles(command)
                                   ? transfers_ != nullptr
                                   : commands_ && commands_->Available(command);
        action->setEnabled(action->property(kWanted).toBool() && available &&
                           !(queue && TRemoteCommands::Interleaves(command)));
    }
    // Only while logged in does the queue decide the tree's enabled state; otherwise the tree is
    // left as it is.
    if (VeskTreeView1 && Current().LoggedIn) VeskTreeView1->setEnabled(!queue);
}

void TMainForm::RunCommand(TRemoteCommand command) {
    // A command can open dialogs with their own event loops, during which the window may be
    // destroyed. self is checked before logging or updating.
    QPointer<TMainForm> self(this);
    try {
        if (TTransferCommands::Handles(command)) {
            if (transfers_) transfers_->Run(command);
        } else if (commands_) {
            commands_->Run(command);
        }
    } catch (const std::exception& e) {
        if (self) LogLine(Text("The command failed: ") + QString::fromUtf8(e.what()));
    }
    if (self) UpdateCommandStates();
}

void TMainForm::ShowListMenu(const QPoint& globalPos) {
    if (Current().Connected) mouser->popup(globalPos);
}

void TMainForm::ShowTreeMenu(const QPoint& viewportPos) {
    if (!Current().Connected) return;
    QTreeWidgetItem* node = VeskTreeView1->itemAt(viewportPos);
    // Top-level nodes are site roots and get no menu. The clicked node becomes current, so the
    // tree commands act on it.
    if (!node || !node->parent()) return; // none, or a site root
    VeskTreeView1->setCurrentItem(node);
    Treemenu->popup(VeskTreeView1->viewport()->mapToGlobal(viewportPos));
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Only an unmodified Return or Enter in one of the three watched fields counts.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            key->modifiers() == Qt::NoModifier &&
            (watched == UserIDEdit || watched == PasswordEdit || watched == FTpPort))
            QMetaObject::invokeMethod(this, &TMainForm::ConnectButtonClick, Qt::QueuedConnection);
    }
    return QMainWindow::eventFilter(watched, event);
}

// --- Showing, resizing, closing ---------------------------------------------------------

void TMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Settings are read on the first show only; later shows, such as restoring from minimized, do
    // not read them again.
    if (!settingsRead_) {
        settingsRead_ = true;
        ReadSettings();
    }
}

void TMainForm::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (width() < kMinWidth) resize(kMinWidth, height());
}

void TMainForm::ReadSettings() {
    TWindowSettings window;
    store_->ReadSettings(*settingsForm_, window);
    // Saved geometry is applied only to a normal window with a valid rectangle; otherwise the
    // constructor's size stays.
    if (window.state == Text("wsNormal") && window.geometry.isValid()) {
        setWindowState(Qt::WindowNoState);
        setGeometry(window.geometry);
    } else if (window.state == Text("wsMaximized")) {
        setWindowState(Qt::WindowMaximized);
    }
    // An unknown or empty view name matches none of the entries, so the current view is kept.
    for (int i = 0; i < 4; ++i)
        if (window.view == Text(kViews[i])) SetViewStyle(i);
    // window_ keeps every field read, including the font and colour ones, so SaveSettings writes
    // back what it does not change.
    window_ = window;

    // The saved keep-alive, proxy and transfer type reach the engine as OK would.
    settingsForm_->ApplyToEngine();

    auto& form = *settingsForm_;
    FtpServerEdit->clear();
    for (int row = 0; row < form.HistoryCount(); ++row)
        FtpServerEdit->addItem(form.HistoryEntry(row).host);
    // Index -1 with empty text means no row is selected. With 3 rows and CurrentHistoryItem 5, the
    // address stays empty and no entry is shown.
    FtpServerEdit->setCurrentIndex(-1);
    FtpServerEdit->setEditText(QString());
    const int current = form.CurrentHistoryItem;
    if (current >= 0 && current < form.HistoryCount()) {
        const THistoryEntry entry = form.HistoryEntry(current);
        FtpServerEdit->setEditText(entry.host);
        ShowHistoryEntry(entry);
    }
}

void TMainForm::SaveSettings() {
    TWindowSettings window = window_;
    // A minimized window saves an empty state, so the next ReadSettings applies neither branch.
    // The geometry then keeps whatever window_ held.
    if (isMaximized()) {
        window.state = Text("wsMaximized");
    } else if (isMinimized()) {
        window.state.clear();
    } else {
        window.state = Text("wsNormal");
        window.geometry = normalGeometry();
    }
    QAction* const checked[] = {Largeicons2, Smallicons4, List3, Details1};
    // If no view item is checked, the saved view stays empty and the next start keeps the default
    // view.
    window.view.clear();
    for (int i = 0; i < 4; ++i)
        if (checked[i]->isChecked()) window.view = Text(kViews[i]);
    const QFont font = VeskMessenger1->font();
    window.mesFont = font.family();
    window.mesColor = VeskMessenger1->textColor().name();
    window.mesSize = QString::number(font.pointSize());
    store_->SaveSettings(*settingsForm_, window);
}

// Closing while the engine or a dialog still runs a call: the settings are saved, the
// call is told to end, and the window closes once the stacks have unwound, so the
// engine is never freed under a running call.
void TMainForm::closeEvent(QCloseEvent* event) {
    // closing_ makes the settings save only once, although this handler runs again when the
    // deferred close comes back.
    if (!closing_) {
        closing_ = true;
        SaveSettings();
    }
    // While another modal widget is open, this close is refused: the modal one is closed and the
    // close is tried again on the next turn of the event loop.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != this) {
        event->ignore();
        modal->close();
        QTimer::singleShot(0, this, &QWidget::close);
        return;
    }
    Intimer->stop();
    QPointer<TMainForm> self(this);
    // Abort and Disconnect may run nested loops in which the window is deleted. self is checked
    // after each call, before the event is touched.
    if (Current().Busy) Current().Abort();
    if (!self) return;
    if (Current().Connected) Current().Disconnect();
    if (!self) return;
    event->accept();
}

} // namespace corvane
