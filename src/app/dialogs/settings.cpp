// The settings dialog's layout: a navigation tree on the left switches the pages of a
// stack whose tabs are never shown; OK and Cancel sit below. Handlers are in
// settingsActions.cpp.
#include "app/dialogs/settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/Latin1Text.h"
#include "engine/session/FtpCodes.h"

namespace corvane {
namespace {

// Highest TCP port, used by NewNumberBox as the upper limit of every number box, the keep-alive
// interval included.
constexpr int kPortMax = 65535;

// One EventsList row is made for each caption, in this order, so a row's index is its event.
const std::array<const char*, kEventRows> kEventCaptions = {"Login Successful", "Error", "Files Transferred",
                                                            "File Exist", "Disconnect"};

// A page: its bold header, then the content.
QVBoxLayout* NewPage(QWidget* page, const QString& header) {
    // The page's own margins are zero because the stack already frames it; the header is bold at
    // 1.2 times the default point size.
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(header, page);
    QFont font = title->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.2);
    title->setFont(font);
    layout->addWidget(title);
    return layout;
}

// Range 1 to 65535, so QSpinBox clamps a value outside it; for example, 0 is shown as 1. The fixed
// policy stops the box stretching across the row.
QSpinBox* NewNumberBox(QWidget* parent, int value) {
    auto* box = new QSpinBox(parent);
    box->setRange(1, kPortMax);
    box->setValue(value);
    box->setMinimumWidth(90);
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return box;
}

// When the theme has no icon of that name, the fallback text is shown instead; the tooltip is set
// either way.
QToolButton* NewIconButton(QWidget* parent, const char* iconName, const QString& fallbackText,
                           const QString& toolTip) {
    auto* button = new QToolButton(parent);
    button->setIcon(QIcon::fromTheme(QString::fromLatin1(iconName)));
    if (button->icon().isNull()) button->setText(fallbackText);
    button->setToolTip(toolTip);
    return button;
}

// A flat, single-selection list of whole rows; widths are applied by index to the leading columns.
QTreeWidget* NewReportView(QWidget* parent, const QStringList& columns, const QList<int>& widths) {
    auto* view = new QTreeWidget(parent);
    view->setColumnCount(int(columns.size()));
    view->setHeaderLabels(columns);
    view->setRootIsDecorated(false);
    view->setUniformRowHeights(true);
    view->setAlternatingRowColors(true);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    for (int i = 0; i < widths.size(); ++i)
        view->setColumnWidth(i, widths[i]);
    return view;
}

} // namespace

// Built once on first call; the list order is the combo box's item order.
const QStringList& TSettingsForm::TransferTypeNames() {
    static const QStringList names{Text("Auto"), Text("Binary"), Text("Ancii")};
    return names;
}

// Converted from Latin-1 with an explicit length, because a string_view need not end in a null
// character.
const QStringList& TSettingsForm::ProxyTypeNames() {
    static const QStringList names = [] {
        QStringList list;
        for (const std::string_view name : kProxyTypeNames)
            list.append(QString::fromLatin1(name.data(), qsizetype(name.size())));
        return list;
    }();
    return names;
}

// Matched to ProxyTypeNames by index: BuildProxyPage reads one caption for each name, so this list
// must have at least as many entries.
const QStringList& TSettingsForm::ProxyTypeCaptions() {
    static const QStringList captions{Text("None"), Text("Host"), Text("Host and user"),
                                      Text("Open"), Text("Site"), Text("User at site")};
    return captions;
}

TSettingsForm::TSettingsForm(TVesk& engine, TSounds& sounds, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      engine_(engine), sounds_(sounds) {
    setObjectName(Text("SettingsForm"));
    setWindowTitle(Text("Settings"));

    TeTreeView1 = new QTreeWidget(this);
    TeTreeView1->setObjectName(Text("TeTreeView1"));
    TeTreeView1->setHeaderHidden(true);
    TeTreeView1->setRootIsDecorated(false);
    // Fixed width, so the tree does not take space from the page when the dialog is resized.
    TeTreeView1->setFixedWidth(153);
    TePageControl1 = new QStackedWidget(this);
    TePageControl1->setObjectName(Text("TePageControl1"));

    // Page order as in the page control; the tree lists them in its own order.
    Connection = BuildGeneralPage();
    History = BuildHistoryPage();
    Events = BuildEventsPage();
    Proxy = BuildProxyPage();
    Login = BuildLogPage();
    const struct {
        const char* item;
        QWidget* page;
        const char* icon;
    } navigation[] = {{"General", Connection, "preferences-system"},
                      {"Log", Login, "text-x-generic"},
                      {"History", History, "document-open-recent"},
                      {"Events", Events, "audio-volume-high"},
                      {"Proxy", Proxy, "network-server"}};
    for (const auto& entry : navigation) {
        auto* item = new QTreeWidgetItem(TeTreeView1, QStringList{Text(entry.item)});
        item->setIcon(0, QIcon::fromTheme(Text(entry.icon)));
        // Each item stores its page's stack index under Qt::UserRole; Log's item, for example, is
        // tree row 1 but holds index 4.
        item->setData(0, Qt::UserRole, TePageControl1->indexOf(entry.page));
        // Row size is the caption width plus 40 pixels for the icon and padding, and the font
        // height plus 10.
        item->setSizeHint(
            0, QSize(fontMetrics().horizontalAdvance(item->text(0)) + 40, fontMetrics().height() + 10));
    }
    TeTreeView1->setIconSize(QSize(16, 16));
    // The first item and the General page are set before the connects below, so this start-up
    // selection does not run TeTreeView1Click.
    TeTreeView1->setCurrentItem(TeTreeView1->topLevelItem(0));
    TePageControl1->setCurrentWidget(Connection);

    auto* buttons = new QDialogButtonBox(this);
    // The button box's accepted and rejected signals are not connected; OK runs OkClick and Cancel
    // runs reject directly through the connects below.
    Ok = buttons->addButton(Text("OK"), QDialogButtonBox::AcceptRole);
    Ok->setObjectName(Text("Ok"));
    Ok->setIcon(QIcon::fromTheme(Text("dialog-ok")));
    Ok->setDefault(true);
    Cansel = buttons->addButton(Text("Cancel"), QDialogButtonBox::RejectRole);
    Cansel->setObjectName(Text("Cansel"));
    Cansel->setIcon(QIcon::fromTheme(Text("dialog-cancel")));

    auto* body = new QHBoxLayout;
    body->addWidget(TeTreeView1);
    body->addWidget(TePageControl1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(body, 1);
    layout->addSpacing(6);
    layout->addWidget(buttons);
    // Room for the history's columns in today's desktop fonts.
    resize(sizeHint().expandedTo(QSize(640, 400)));

    // The connects come after every page is built, because their senders are members that the
    // Build functions create.
    connect(TeTreeView1, &QTreeWidget::currentItemChanged, this, &TSettingsForm::TeTreeView1Click);
    connect(Ok, &QPushButton::clicked, this, &TSettingsForm::OkClick);
    connect(Cansel, &QPushButton::clicked, this, &TSettingsForm::reject);
    connect(ProxyType, &QComboBox::currentTextChanged, this, &TSettingsForm::ProxyTypeChange);
    connect(HistoryClearbutton, &QPushButton::clicked, this, &TSettingsForm::HistoryClearbuttonClick);
    connect(EventsList, &QTreeWidget::itemSelectionChanged, this, &TSettingsForm::EventsListClick);
    connect(EventsEdit, &QLineEdit::textChanged, this, &TSettingsForm::EventsEditChange);
    connect(EventsEditButton, &QToolButton::clicked, this, &TSettingsForm::EventsEditButtonClick);
    connect(EventPlay, &QToolButton::clicked, this, &TSettingsForm::EventPlayClick);
    connect(LoginfolderButton, &QToolButton::clicked, this, &TSettingsForm::LoginfolderButtonClick);
    // ProxyTypeChange is called once by hand, because the combo's text already changed while items
    // were added, before the connect. The opened_ snapshot is taken last, so it holds the fields
    // as finally set up.
    ProxyTypeChange();
    opened_ = Values();
}

TSettingsForm::~TSettingsForm() = default;

QWidget* TSettingsForm::BuildGeneralPage() {
    auto* page = new QWidget(TePageControl1);
    page->setObjectName(Text("Connection"));
    QVBoxLayout* layout = NewPage(page, Text("General"));

    auto* general = new QGroupBox(Text("General"), page);
    auto* form = new QFormLayout(general);
    EmailEdit = new QLineEdit(general);
    EmailEdit->setObjectName(Text("EmailEdit"));
    form->addRow(Text("E-mail Address"), EmailEdit);
    TransferType = new QComboBox(general);
    TransferType->setObjectName(Text("TransferType"));
    TransferType->addItems(TransferTypeNames());
    form->addRow(Text("Transfer Type"), TransferType);
    auto* keyRow = new QHBoxLayout;
    SshKeyFile = new QLineEdit(general);
    SshKeyFile->setObjectName(Text("SshKeyFile"));
    SshKeyFile->setPlaceholderText(Text("~/.ssh/config and the agent"));
    SshKeyFile->setToolTip(Text("SFTP: a private key tried first; ~/.ssh/config's keys and the agent's "
                                "follow."));
    keyRow->addWidget(SshKeyFile, 1);
    SshKeyFileButton = new QToolButton(general);
    SshKeyFileButton->setObjectName(Text("SshKeyFileButton"));
    SshKeyFileButton->setText(Text("..."));
    connect(SshKeyFileButton, &QToolButton::clicked, this, [this] {
        // An empty field opens the dialog in ~/.ssh under the home folder, otherwise at the
        // current path. Cancelling returns an empty name, which leaves the field as it was.
        const QString start =
            SshKeyFile->text().isEmpty() ? QDir::homePath() + Text("/.ssh") : SshKeyFile->text();
        const QString file = QFileDialog::getOpenFileName(this, Text("SSH key file"), start);
        if (!file.isEmpty()) SshKeyFile->setText(file);
    });
    keyRow->addWidget(SshKeyFileButton);
    form->addRow(Text("SSH &Key File"), keyRow);
    layout->addWidget(general);

    auto* alive = new QGroupBox(page);
    auto* row = new QHBoxLayout(alive);
    EnableAlive = new QCheckBox(Text("Enable Keep Alive"), alive);
    EnableAlive->setObjectName(Text("EnableAlive"));
    // Keep-alive starts checked with a 30 second interval; the toggled connect then enables or
    // disables the interval box whenever the check changes.
    EnableAlive->setChecked(true);
    AliveInterval = NewNumberBox(alive, 30);
    AliveInterval->setObjectName(Text("AliveInterval"));
    AliveInterval->setSuffix(Text(" s"));
    auto* intervalLabel = new QLabel(Text("Interval"), alive);
    intervalLabel->setBuddy(AliveInterval);
    row->addWidget(EnableAlive);
    row->addStretch(1);
    row->addWidget(intervalLabel);
    row->addWidget(AliveInterval);
    connect(EnableAlive, &QCheckBox::toggled, AliveInterval, &QWidget::setEnabled);
    layout->addWidget(alive);
    layout->addStretch(1);
    TePageControl1->addWidget(page);
    return page;
}

QWidget* TSettingsForm::BuildHistoryPage() {
    auto* page = new QWidget(TePageControl1);
    page->setObjectName(Text("History"));
    QVBoxLayout* layout = NewPage(page, Text("History"));

    // Six columns, each given its starting width from the list that follows.
    HistoryList = NewReportView(page,
                                {Text("Host"), Text("Last Connect"), Text("Login"), Text("port"),
                                 Text("Anonymous"), Text("Encryption")},
                                {200, 130, 100, 100, 100, 120});
    HistoryList->setObjectName(Text("HistoryList"));
    layout->addWidget(HistoryList, 1);
    ListView1 = new QTreeWidget(page);
    ListView1->setObjectName(Text("ListView1"));
    ListView1->setColumnCount(1);
    ListView1->hide();

    auto* row = new QHBoxLayout;
    Enablesafehistory = new QCheckBox(Text("Save History"), page);
    Enablesafehistory->setObjectName(Text("Enablesafehistory"));
    // History saving starts checked.
    Enablesafehistory->setChecked(true);
    HistoryClearbutton = new QPushButton(Text("Clear"), page);
    HistoryClearbutton->setObjectName(Text("HistoryClearbutton"));
    HistoryClearbutton->setIcon(QIcon::fromTheme(Text("edit-clear-history")));
    row->addWidget(Enablesafehistory);
    row->addStretch(1);
    row->addWidget(HistoryClearbutton);
    layout->addLayout(row);
    TePageControl1->addWidget(page);
    return page;
}

QWidget* TSettingsForm::BuildEventsPage() {
    auto* page = new QWidget(TePageControl1);
    page->setObjectName(Text("Events"));
    QVBoxLayout* layout = NewPage(page, Text("Events"));

    EventsList = NewReportView(page, {Text("Event"), Text("File")}, {150, 140});
    EventsList->setObjectName(Text("EventsList"));
    // The file column starts empty for every event.
    for (const char* caption : kEventCaptions)
        new QTreeWidgetItem(EventsList, QStringList{Text(caption), QString()});
    layout->addWidget(EventsList, 1);

    auto* row = new QHBoxLayout;
    EventsEdit = new QLineEdit(page);
    EventsEdit->setObjectName(Text("EventsEdit"));
    // These buttons show "..." and "Play" as text when the theme has no matching icon.
    EventsEditButton = NewIconButton(page, "document-open", Text("..."), Text("Browse"));
    EventsEditButton->setObjectName(Text("EventsEditButton"));
    EventPlay = NewIconButton(page, "media-playback-start", Text("Play"), Text("Play"));
    EventPlay->setObjectName(Text("EventPlay"));
    row->addWidget(EventsEdit, 1);
    row->addWidget(EventsEditButton);
    row->addWidget(EventPlay);
    layout->addLayout(row);
    TePageControl1->addWidget(page);
    return page;
}

QWidget* TSettingsForm::BuildProxyPage() {
    auto* page = new QWidget(TePageControl1);
    page->setObjectName(Text("Proxy"));
    QVBoxLayout* layout = NewPage(page, Text("Proxy"));

    auto* type = new QGroupBox(Text("Type"), page);
    auto* typeRow = new QHBoxLayout(type);
    ProxyType = new QComboBox(type);
    ProxyType->setObjectName(Text("ProxyType"));
    // Each item shows a caption and carries the matching name as its data. ProxyTypeChange is
    // wired to currentTextChanged, which reports the caption rather than the name.
    for (qsizetype i = 0; i < ProxyTypeNames().size(); ++i)
        ProxyType->addItem(ProxyTypeCaptions().at(i), ProxyTypeNames().at(i));
    typeRow->addWidget(ProxyType, 1);
    layout->addWidget(type);

    auto* options = new QGroupBox(Text("Options"), page);
    auto* form = new QFormLayout(options);
    ProxyHost2 = new QLineEdit(options);
    ProxyHost2->setObjectName(Text("ProxyHost2"));
    // The proxy port starts at 21 and stays within 1 to 65535.
    ProxyPort = NewNumberBox(options, 21);
    ProxyPort->setObjectName(Text("ProxyPort"));
    ProxyUser = new QLineEdit(options);
    ProxyUser->setObjectName(Text("ProxyUser"));
    proxypassword = new QLineEdit(options);
    proxypassword->setObjectName(Text("proxypassword"));
    proxypassword->setEchoMode(QLineEdit::Password);
    form->addRow(Text("Host"), ProxyHost2);
    form->addRow(Text("Port"), ProxyPort);
    form->addRow(Text("User"), ProxyUser);
    form->addRow(Text("Password"), proxypassword);
    layout->addWidget(options);
    layout->addStretch(1);
    TePageControl1->addWidget(page);
    return page;
}

QWidget* TSettingsForm::BuildLogPage() {
    auto* page = new QWidget(TePageControl1);
    page->setObjectName(Text("Login"));
    QVBoxLayout* layout = NewPage(page, Text("Log"));

    auto* group = new QGroupBox(Text("Log settings"), page);
    auto* box = new QVBoxLayout(group);
    // Logging starts unchecked, as QCheckBox is by default.
    EnableLogin = new QCheckBox(Text("Enable Logging"), group);
    EnableLogin->setObjectName(Text("EnableLogin"));
    box->addWidget(EnableLogin);
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(Text("Log Folder"), group);
    Loginfolder = new QLineEdit(group);
    Loginfolder->setObjectName(Text("Loginfolder"));
    label->setBuddy(Loginfolder);
    LoginfolderButton = NewIconButton(group, "folder-open", Text("..."), Text("Select Directory"));
    LoginfolderButton->setObjectName(Text("LoginfolderButton"));
    row->addWidget(label);
    row->addWidget(Loginfolder, 1);
    row->addWidget(LoginfolderButton);
    box->addLayout(row);
    layout->addWidget(group);
    layout->addStretch(1);
    TePageControl1->addWidget(page);
    return page;
}

} // namespace corvane
