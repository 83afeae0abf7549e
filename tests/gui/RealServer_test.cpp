// The browsing controls against a real pyftpdlib: log in, list, change folder, and
// the tree, the list and the log follow.
#include <gtest/gtest.h>

#include <QTest>
#include <QTextDocument>

#include "controls/FtpListView.h"
#include "controls/FtpMsg.h"
#include "controls/FtpTreeView.h"
#include "gui/GuiSession.h"
#include "support/RealFtpServer.h"

using namespace corvane;
using namespace corvane::test;

// Tree, list and log are bound to one engine, so each engine event should update all three.
TEST(RealServer, TreeAndListFollowLoginListingAndFolderChange) {
    CORVANE_REQUIRE_REAL_FTP_SERVER(RealFtpServer::Kind::Pyftpdlib);
    std::string error;
    auto server = RealFtpServer::Start(RealFtpServer::Kind::Pyftpdlib, {}, &error);
    ASSERT_TRUE(server) << error;
    server->makeFolder("pub/linux");
    server->makeFile("pub/readme.txt", 3000);
    server->makeFile("top.bin", 10);

    CacheFolderForTest cache;
    EngineProbe p;
    // Passive mode is set and caching is turned off before the login.
    p.engine.Passive = true;
    p.engine.Cache = false;
    TVeskTreeView tree;
    TVeskListView list;
    TVeskMessenger log;
    log.SetStyle(TMessengerStyle::msgVesk);
    for (QWidget* w : std::initializer_list<QWidget*>{&tree, &list, &log})
        w->show();
    tree.SetClient(&p.engine);
    list.SetClient(&p.engine);
    log.SetClient(&p.engine);
    // Clears the recorded events before the operation, so WaitForEvent sees only the event that
    // this operation caused. It waits up to 20000 ms.
    auto run = [&](const std::function<void()>& operation, const std::string& event) {
        p.ClearRecords();
        operation();
        return p.WaitForEvent(event, 20000);
    };

    ASSERT_TRUE(p.LoginTo(server->port(), server->user(), server->password())) << server->logTail();
    ASSERT_EQ(p.engine.CurrentDirectory, "/");
    ASSERT_TRUE(run([&] { p.engine.Refresh(); }, "ListingDone"));
    // At the root the list has no parent row, so row 0 is the first entry, "pub".
    EXPECT_FALSE(list.Model()->HasParentRow());
    ASSERT_GE(list.Model()->rowCount(), 2);
    EXPECT_EQ(list.RowName(0), "pub");
    EXPECT_EQ(list.RowKind(0), TVeskRowKind::rkFolder);
    EXPECT_NE(list.Model()->Files().IndexOfName("top.bin"), -1);
    QTreeWidgetItem* root = tree.topLevelItem(0);
    ASSERT_NE(root, nullptr);
    ASSERT_GE(root->childCount(), 1);

    ASSERT_TRUE(run([&] { p.engine.ChangeDirectory("pub"); }, "DirectoryChanged"));
    ASSERT_TRUE(run([&] { p.engine.Refresh(); }, "ListingDone"));
    EXPECT_EQ(TVeskTreeView::NodeText(tree.CurrentFolderNode()), "pub");
    EXPECT_EQ(tree.currentItem(), tree.CurrentFolderNode());
    EXPECT_EQ(TVeskTreeView::NodeText(tree.CurrentFolderNode()->child(0)), "linux");
    // Inside pub a parent row takes row 0, which moves linux to row 1 and readme.txt to row 2.
    EXPECT_TRUE(list.Model()->HasParentRow());
    EXPECT_EQ(list.RowName(1), "linux");
    EXPECT_EQ(list.RowName(2), "readme.txt");
    // A 3000-byte file is shown as "3KB" in the size column.
    EXPECT_EQ(list.Model()->index(2, TVeskListModel::colSize).data().toString(), QStringLiteral("3KB"));
    // The log, bound to the same engine, recorded the CWD command and the login reply.
    EXPECT_TRUE(log.document()->toPlainText().contains(QStringLiteral("CWD pub")));
    EXPECT_TRUE(log.document()->toPlainText().contains(QStringLiteral("Login successful")));
}
