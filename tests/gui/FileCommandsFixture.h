#pragma once
// A main window logged in to a server, with helpers to pick rows and nodes, answer the
// next modal dialog and wait until the engine and the file commands are idle.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidgetItem>

#include <functional>
#include <initializer_list>
#include <string>

#include "app/commands/FileCommands.h"
#include "controls/FtpListView.h"
#include "controls/FtpMsg.h"
#include "controls/FtpTreeView.h"
#include "engine/ftp/Ftp.h"
#include "gui/MainWindowFixture.h"

namespace corvane::test {

// Runs `answer` on the next modal dialog of type T once it is shown (checked on each
// turn of the event loop; gives up after `turns`).
template <typename T> void AnswerModal(std::function<void(T*)> answer, int turns = 2000) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    auto left = std::make_shared<int>(turns);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, answer, left] {
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            answer(dialog);
        } else if (--*left <= 0) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

struct CommandsWindow : MainWindowFixture {
    TMainForm* w = nullptr;
    TFileCommands* commands = nullptr;

    // Opens the window and logs in; true once the first listing is shown and all is idle.
    bool Connect(std::uint16_t port, const std::string& user, const std::string& password,
                 const QString& host = QStringLiteral("127.0.0.1")) {
        w = &Open();
        commands = dynamic_cast<TFileCommands*>(&w->Commands());
        if (!commands) return false;
        w->FtpServerEdit->setEditText(host);
        w->UserIDEdit->setText(QString::fromStdString(user));
        w->PasswordEdit->setText(QString::fromStdString(password));
        w->FTpPort->setText(QString::number(port));
        w->ConnectButtonClick();
        return WaitFor([this] { return w->Engine().LoggedIn && w->VeskListView1->isEnabled(); }) && Idle();
    }
    TVesk& Engine() const { return w->Engine(); }
    TVeskListView& List() const { return *w->VeskListView1; }
    TVeskTreeView& Tree() const { return *w->VeskTreeView1; }
    QString Log() const { return w->VeskMessenger1->toPlainText(); }

    // The engine idle, no command waiting, and `also`.
    bool Idle(const std::function<bool()>& also = {}) {
        return WaitFor([&] { return !Engine().Busy && commands->Waiting() == 0 && (!also || also()); });
    }
    int Row(const std::string& name) const {
        for (int row = 0; row < List().Model()->rowCount(); ++row)
            if (List().RowKind(row) != TVeskRowKind::rkParent && List().RowName(row) == name) return row;
        return -1;
    }
    bool Shows(const std::string& name) const { return Row(name) >= 0; }
    void Select(std::initializer_list<std::string> names) {
        QItemSelectionModel* selection = List().SelectionModel();
        selection->clearSelection();
        for (const std::string& name : names)
            selection->select(List().Model()->index(Row(name), 0),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    void SelectRow(int row) {
        List().SelectionModel()->clearSelection();
        List().SelectionModel()->select(List().Model()->index(row, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
        List().ReportView()->setCurrentIndex(List().Model()->index(row, 0));
    }
    QPoint RowCenter(int row) const {
        return List().ReportView()->visualRect(List().Model()->index(row, 0)).center();
    }
    QWidget* ListViewport() const { return List().ReportView()->viewport(); }

    QTreeWidgetItem* Node(const std::string& folder) const { return Tree().FolderNode(folder); }
    // Selects a node as the tree's pop-up menu does (no navigation).
    void PickNode(QTreeWidgetItem* node) { Tree().setCurrentItem(node); }
    QPoint NodeCenter(QTreeWidgetItem* node) const { return Tree().visualItemRect(node).center(); }

    // The in-place editor of a list row or tree node, once it is open.
    static QLineEdit* Editor(QAbstractItemView* view) {
        QLineEdit* editor = nullptr;
        WaitFor([&] {
            editor = view->findChild<QLineEdit*>();
            return editor && editor->isVisible();
        });
        return editor;
    }
};

} // namespace corvane::test
