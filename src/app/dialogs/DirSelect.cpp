// The folder picker: a folders-only file system model in a tree view. The model loads
// and watches folders on its own thread, so the tree follows the disk without a refresh
// and the dialog never waits for a slow folder.
#include "app/dialogs/DirSelect.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace corvane {

TDirsel::TDirsel(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("Dirsel"));
    setWindowTitle(QStringLiteral("Browse for Folder"));

    auto* label1 = new QLabel(QStringLiteral("Browse for Folder"), this);
    label1->setObjectName(QStringLiteral("Label1"));

    model_ = new QFileSystemModel(this);
    model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    model_->setRootPath(QDir::rootPath());
    connect(model_, &QFileSystemModel::directoryLoaded, this, &TDirsel::FolderLoaded);

    ShellTreeView1 = new QTreeView(this);
    ShellTreeView1->setObjectName(QStringLiteral("ShellTreeView1"));
    ShellTreeView1->setModel(model_);
    ShellTreeView1->setHeaderHidden(true);
    for (int column = 1; column < model_->columnCount(); ++column)
        ShellTreeView1->hideColumn(column);
    ShellTreeView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ShellTreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(ShellTreeView1->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { ShellTreeView1Change(current); });
    label1->setBuddy(ShellTreeView1);

    TeEdit1 = new QLineEdit(this);
    TeEdit1->setObjectName(QStringLiteral("TeEdit1"));
    TeEdit1->setReadOnly(true);

    // Make New Folder stands apart on the left; OK and Cancel in the desktop's order.
    tefxButton3 = new QPushButton(QStringLiteral("Make New Folder"), this);
    tefxButton3->setObjectName(QStringLiteral("tefxButton3"));
    auto* buttons = new QDialogButtonBox(this);
    tefxButton2 = buttons->addButton(QDialogButtonBox::Ok);
    tefxButton2->setObjectName(QStringLiteral("tefxButton2"));
    tefxButton2->setText(QStringLiteral("OK"));
    QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setObjectName(QStringLiteral("tefxButton1"));
    cancel->setText(QStringLiteral("Cancel"));
    tefxButton3->setEnabled(false);
    tefxButton2->setEnabled(false);
    tefxButton2->setDefault(true);
    // Make New Folder must not become the default button while OK is disabled.
    tefxButton3->setAutoDefault(false);
    connect(tefxButton3, &QPushButton::clicked, this, &TDirsel::tefxButton3Click);
    connect(buttons, &QDialogButtonBox::accepted, this, &TDirsel::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TDirsel::reject);

    suiInputDialog1 = new QInputDialog(this);
    suiInputDialog1->setObjectName(QStringLiteral("suiInputDialog1"));
    suiInputDialog1->setWindowTitle(QStringLiteral("Folder name"));
    suiInputDialog1->setLabelText(QStringLiteral("What is your folder name?"));
    suiInputDialog1->setInputMode(QInputDialog::TextInput);
    // A name the file system refuses is ignored without a message.
    connect(suiInputDialog1, &QInputDialog::textValueSelected, this,
            [this](const QString& name) { MakeFolder(name); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label1);
    layout->addWidget(ShellTreeView1, 1);
    layout->addWidget(TeEdit1);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(tefxButton3);
    buttonRow->addWidget(buttons, 1);
    layout->addLayout(buttonRow);
    setTabOrder(ShellTreeView1, TeEdit1);
    setTabOrder(TeEdit1, tefxButton3);
    setTabOrder(tefxButton3, tefxButton2);
    setTabOrder(tefxButton2, cancel);
    resize(QSize(303, 359).expandedTo(minimumSizeHint()));

    SetSelectedPath(QDir::homePath());
}

QString TDirsel::SelectedPath() const {
    return TeEdit1->text();
}

void TDirsel::SetSelectedPath(const QString& path) {
    const QModelIndex index = model_->index(path);
    if (!index.isValid()) return;
    ShellTreeView1->setCurrentIndex(index);
    ShellTreeView1->scrollTo(index);
    scrollTarget_ = model_->filePath(index);
}

void TDirsel::FolderLoaded(const QString& folder) {
    // The rows above the selection load one folder after another; follow them until
    // the selection's own folder is in, unless the user has moved on.
    if (scrollTarget_.isEmpty()) return;
    if (SelectedPath() != scrollTarget_) {
        scrollTarget_.clear();
        return;
    }
    ShellTreeView1->scrollTo(ShellTreeView1->currentIndex());
    if (folder == QFileInfo(scrollTarget_).absolutePath()) scrollTarget_.clear();
}

bool TDirsel::MakeFolder(const QString& name) {
    const QModelIndex parent = ShellTreeView1->currentIndex();
    if (!parent.isValid() || SelectedPath().isEmpty() || name.isEmpty() || name == QStringLiteral(".") ||
        name == QStringLiteral("..") || name.contains(QLatin1Char('/')) || name.contains(QChar())) {
        return false;
    }
    const QModelIndex made = model_->mkdir(parent, name);
    if (!made.isValid()) return false;
    // The new folder is chosen, as the user made it to put something there.
    ShellTreeView1->setCurrentIndex(made);
    ShellTreeView1->scrollTo(made);
    return true;
}

void TDirsel::accept() {
    chosen_ = true;
    QDialog::accept();
}

void TDirsel::reject() {
    chosen_ = false;
    QDialog::reject();
}

void TDirsel::ShellTreeView1Change(const QModelIndex& current) {
    TeEdit1->setText(current.isValid() ? model_->filePath(current) : QString());
    const bool hasPath = !TeEdit1->text().isEmpty();
    tefxButton2->setEnabled(hasPath);
    tefxButton3->setEnabled(hasPath);
}

void TDirsel::tefxButton3Click() {
    suiInputDialog1->setTextValue(QString());
    suiInputDialog1->open();
}

} // namespace corvane
