#pragma once
// TDirsel: picks the local folder a download goes into, and makes new folders on the
// way. The caller shows it (usually with exec()) and reads FolderChosen() and
// SelectedPath() afterwards; it keeps its selection between uses.
#include <QDialog>
#include <QString>

class QFileSystemModel;
class QInputDialog;
class QLineEdit;
class QModelIndex;
class QPushButton;
class QTreeView;

namespace corvane {

class TDirsel final : public QDialog {
    Q_OBJECT
public:
    explicit TDirsel(QWidget* parent = nullptr);

    // Set by OK, cleared by Cancel (and Escape); kept until the next of them.
    bool FolderChosen() const { return chosen_; }
    // The path of the selected folder; empty when nothing with a path is selected.
    QString SelectedPath() const;
    // Selects a folder and scrolls to it (the folders above it open as they load).
    void SetSelectedPath(const QString& path);

    // Creates a folder directly under the selected one; false (and nothing created) for an
    // empty name, ".", "..", a name holding "/", or a failure of the file system.
    bool MakeFolder(const QString& name);

    void accept() override;
    void reject() override;

private:
    void ShellTreeView1Change(const QModelIndex& current);
    void tefxButton3Click();
    void FolderLoaded(const QString& folder);

    QFileSystemModel* model_;
    QTreeView* ShellTreeView1;
    QLineEdit* TeEdit1;
    QPushButton* tefxButton2; // OK
    QPushButton* tefxButton3; // Make New Folder
    QInputDialog* suiInputDialog1;
    QString scrollTarget_; // the selection to keep in view while its folders load
    bool chosen_ = false;
};

} // namespace corvane
