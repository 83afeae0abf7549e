// Views closed while the engine lets the event loop run inside one of its calls: the
// engine finishes its operation and nothing is left pointing at the views.
#include <gtest/gtest.h>

#include <QPointer>
#include <QTest>
#include <QTimer>

#include <utility>

#include "controls/FtpListView.h"
#include "controls/FtpMsg.h"
#include "controls/FtpTreeView.h"
#include "engine/session/EngineEvents.h"
#include "gui/GuiSession.h"

using namespace corvane;
using namespace corvane::test;

TEST(Lifetime, ViewsClosedDuringAWaitingCallLeaveTheEngineWorking) {
    GuiSession s;
    auto* list = new TVeskListView;
    auto* tree = new TVeskTreeView;
    auto* log = new TVeskMessenger;
    // QPointer resets itself to null when its widget is destroyed, so the check after the call can
    // tell whether each view was deleted without touching freed memory.
    QPointer<QWidget> alive[] = {list, tree, log};
    for (auto* w : std::initializer_list<QWidget*>{list, tree, log})
        w->show();
    list->SetClient(&s.p.engine);
    tree->SetClient(&s.p.engine);
    log->SetClient(&s.p.engine);
    ASSERT_TRUE(s.LogIn());
    ASSERT_TRUE(s.List("drwxr-xr-x 2 u g 1 Jan 01 2003 pub\r\n"));

    // The engine waits inside ChangeDirectory; the views go while it does.
    s.p.engine.SetAsynchronous(false);
    QObject context;
    bool fired = false;
    // FtpBusy may fire more than once during the call, and std::exchange lets only the first
    // emission schedule the deletion. The zero-delay timer runs the deletes on the next pass of
    // the event loop, which is the loop the engine runs inside its synchronous ChangeDirectory.
    // Both connections are bound to the local context object, so they are dropped when it goes out
    // of scope and cannot reach the captured locals later.
    QObject::connect(EngineEvents::Of(&s.p.engine), &EngineEvents::FtpBusy, &context, [&] {
        if (std::exchange(fired, true)) return;
        QTimer::singleShot(0, &context, [&] {
            delete list;
            delete tree;
            delete log;
        });
    });
    s.server.replyOnce("CWD", "250 \"/pub\" is the current directory");
    s.p.ClearRecords();
    // In synchronous mode this returns only after the operation has finished, so the checks below
    // use Has on the records instead of waiting for the event.
    s.p.engine.ChangeDirectory("/pub");
    EXPECT_TRUE(s.p.Has("DirectoryChanged"));
    // Null pointers here show that the deletion ran inside ChangeDirectory while the engine was
    // still waiting.
    for (const auto& w : alive)
        EXPECT_TRUE(w.isNull());
    s.p.engine.SetAsynchronous(true);
    // A second listing in asynchronous mode, after the views are gone, shows that the engine still
    // completes operations and kept the folder it entered.
    ASSERT_TRUE(s.List("drwxr-xr-x 2 u g 1 Jan 01 2003 sub\r\n"));
    EXPECT_EQ(s.p.engine.CurrentDirectory, "/pub");
}

TEST(Lifetime, TreeClosedWhileItsNavigationPumps) {
    GuiSession s;
    auto* tree = new TVeskTreeView;
    auto* list = new TVeskListView;
    QPointer<TVeskTreeView> treeAlive(tree);
    tree->resize(300, 300);
    tree->show();
    tree->SetClient(&s.p.engine);
    list->SetClient(&s.p.engine);
    ASSERT_TRUE(s.LogIn());
    ASSERT_TRUE(s.List("drwxr-xr-x 2 u g 1 Jan 01 2003 pub\r\n"));
    // This is the first child of the first top-level node, the folder the listing placed under it.
    // Clicking it starts the tree's navigation.
    QTreeWidgetItem* node = tree->topLevelItem(0)->child(0);
    ASSERT_NE(node, nullptr);
    tree->setCurrentItem(node);
    // Runs inside the engine's first pump of OpenURL.
    QObject context;
    // The tree is still inside its own click handler when this runs, so it is only marked with
    // deleteLater, while the list is deleted outright. The qWaitFor below waits until the tree is
    // actually gone.
    QTimer::singleShot(0, &context, [&] {
        tree->deleteLater();
        delete list;
    });
    s.server.replyOnce("CWD", "250 \"/pub\" is the current directory");
    s.p.ClearRecords();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(node).center());
    ASSERT_TRUE(s.p.WaitForEvent("DirectoryChanged"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return treeAlive.isNull(); }, 5000));
    // A listing after both views are gone must still complete.
    ASSERT_TRUE(s.List("drwxr-xr-x 2 u g 1 Jan 01 2003 sub\r\n"));
}
