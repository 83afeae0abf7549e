// The folder tree bound to an engine on the scripted server: site roots, following
// folder changes and listings, preloading every cached level, and navigation that
// never reads a folder name as address syntax.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include "controls/FtpTreeView.h"
#include "gui/GuiSession.h"
#include "listing/ListCache.h"

using namespace corvane;
using namespace corvane::test;

namespace {

using Strings = std::vector<std::string>;

Strings Children(const QTreeWidgetItem* node) {
    Strings names;
    for (int i = 0; node && i < node->childCount(); ++i)
        names.push_back(TVeskTreeView::NodeText(node->child(i)));
    return names;
}

void CacheFolders(TVesk& engine, const std::string& path, const Strings& names) {
    TVeskFileInfoList list;
    for (const std::string& name : names)
        list.AddFields(name, "drwxr-xr-x", "1/1/03 12:00", "0", "", "u", "g", "");
    WriteCacheFile(CacheFileName(engine.Server(), engine.Username, path, true, engine.Port), list);
}

} // namespace

TEST(TreeView, SiteRootFollowsFolderChangesAndListings) {
    GuiSession s;
    TVeskTreeView tree;
    tree.SetClient(&s.p.engine);
    ASSERT_TRUE(s.LogIn());
    ASSERT_EQ(tree.topLevelItemCount(), 1);
    QTreeWidgetItem* root = tree.topLevelItem(0);
    const std::string rootText = "ftp://127.0.0.1/";
    EXPECT_EQ(TVeskTreeView::NodeText(root), rootText);
    EXPECT_EQ(tree.CurrentFolderNode(), root);

    ASSERT_TRUE(s.Enter("/pub/incoming"));
    EXPECT_EQ(Children(root), Strings{"pub"});
    EXPECT_EQ(TVeskTreeView::NodeText(tree.CurrentFolderNode()), "incoming");
    EXPECT_EQ(tree.currentItem(), tree.CurrentFolderNode()) << TVeskTreeView::NodeText(tree.currentItem());
    EXPECT_EQ(tree.NodePath(tree.CurrentFolderNode()), rootText + "pub/incoming/");

    ASSERT_TRUE(s.List("drwxr-xr-x 2 u g 1 Jan 01 2003 b\r\n"
                       "lrwxrwxrwx 1 u g 1 Jan 01 2003 link -> /etc\r\n"
                       "-rw-r--r-- 1 u g 1 Jan 01 2003 file\r\n"));
    QTreeWidgetItem* incoming = tree.CurrentFolderNode();
    EXPECT_EQ(Children(incoming), (Strings{"b", "link"}));
    EXPECT_EQ(incoming->child(0)->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    EXPECT_NE(incoming->child(1)->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    EXPECT_TRUE(incoming->isExpanded());

    // A folder name with a text-direction override shows it escaped and keeps its bytes.
    ASSERT_TRUE(s.List("drwxr-xr-x 2 u g 1 Jan 01 2003 gpj.\u202Edoc\r\n"));
    ASSERT_EQ(incoming->childCount(), 1);
    EXPECT_EQ(incoming->child(0)->text(0), QStringLiteral("gpj.\\u202edoc"));
    EXPECT_EQ(TVeskTreeView::NodeText(incoming->child(0)), "gpj.\u202Edoc");

    ASSERT_TRUE(s.Enter("/"));
    EXPECT_EQ(tree.CurrentFolderNode(), root);

    // The same site again keeps its root; Sites.Clear empties the tree.
    s.p.engine.Disconnect();
    ASSERT_TRUE(s.p.WaitForEvent("FtpQuit"));
    s.p.ClearRecords();
    ASSERT_TRUE(s.LogIn());
    EXPECT_EQ(tree.topLevelItemCount(), 1);
    ASSERT_TRUE(s.p.engine.LoggedIn);
    tree.Sites.Clear();
    EXPECT_EQ(tree.topLevelItemCount(), 0);
    EXPECT_EQ(tree.CurrentFolderNode(), nullptr);
}

TEST(TreeView, LoginPreloadsEveryCachedLevelWithinItsBounds) {
    GuiSession s;
    s.p.engine.SetServer("127.0.0.1");
    s.p.engine.Port = s.server.port();
    s.p.engine.Username = "user";
    CacheFolders(s.p.engine, "/", {"pub", "home"});
    CacheFolders(s.p.engine, "/pub", {"linux", "bsd"});
    CacheFolders(s.p.engine, "/pub/linux", {"debian"});
    CacheFolders(s.p.engine, "/loop", {"loop"}); // not reachable from "/": never read
    // A cache that names itself below itself ends at the level bound.
    std::string deep = "/home";
    for (int i = 0; i < 80; ++i) {
        CacheFolders(s.p.engine, deep, {"a"});
        deep += "/a";
    }
    TVeskTreeView tree;
    tree.SetClient(&s.p.engine);
    ASSERT_TRUE(s.LogIn());
    QTreeWidgetItem* root = tree.topLevelItem(0);
    EXPECT_EQ(Children(root), (Strings{"pub", "home"}));
    QTreeWidgetItem* pub = root->child(0);
    EXPECT_EQ(Children(pub), (Strings{"linux", "bsd"}));
    EXPECT_EQ(Children(pub->child(0)), Strings{"debian"});
    int levels = 0;
    for (QTreeWidgetItem* node = root->child(1); node && node->childCount() > 0; node = node->child(0))
        ++levels;
    EXPECT_EQ(levels, TVeskTreeView::kPreloadLevels - 1);
}

TEST(TreeView, FolderNamedLikeAnAddressStaysAFolderOfThisSite) {
    GuiSession s;
    TVeskTreeView tree;
    tree.SetClient(&s.p.engine);
    tree.resize(300, 400);
    tree.show();
    ASSERT_TRUE(s.LogIn());
    const std::string evil = "u:p@127.0.0.2:99";
    ASSERT_TRUE(s.List("drwxr-xr-x 2 u g 1 Jan 01 2003 " + evil + "\r\n"));
    QTreeWidgetItem* node = tree.topLevelItem(0)->child(0);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(tree.NodePath(node), "ftp://127.0.0.1/u%3Ap%40127.0.0.2%3A99/");

    s.server.replyOnce("CWD", "250 \"/" + evil + "\" is the current directory");
    tree.setCurrentItem(node);
    s.p.ClearRecords();
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.visualItemRect(node).center());
    ASSERT_TRUE(s.p.WaitForEvent("DirectoryChanged"));
    EXPECT_EQ(s.server.sessions(), 1);
    EXPECT_EQ(s.Sent().back(), "CWD /" + evil + "/");
    EXPECT_EQ(s.p.engine.Username, "user");
    EXPECT_EQ(tree.CurrentFolderNode(), node);

    // Renaming a node reports where it was and its parent's folder with the new name.
    QSignalSpy edited(&tree, &TVeskTreeView::NodeEdited);
    tree.editItem(node, 0);
    auto* editor = tree.viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->setText(QStringLiteral("renamed"));
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return edited.count() == 1; }, 5000)); // the commit is queued
    EXPECT_EQ(edited.at(0).at(0).value<std::string>(), "/" + evil);
    EXPECT_EQ(edited.at(0).at(1).value<std::string>(), "/renamed");
    EXPECT_EQ(TVeskTreeView::NodeText(node), evil);
}

TEST(TreeView, DesktopDropNamesItsFilesAndNode) {
    TVeskTreeView tree;
    tree.resize(200, 200);
    tree.show();
    auto* node = new QTreeWidgetItem(&tree, QStringList{QStringLiteral("ftp://h/")});
    int dropped = 0;
    tree.OnFileDropped = [&](TVeskTreeView*) { ++dropped; };
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/x"))});
    const QPoint at = tree.visualItemRect(node).center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree.viewport(), &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree.viewport(), &drop);
    EXPECT_EQ(dropped, 1);
    EXPECT_EQ(tree.DroppedFiles(), QStringList{QStringLiteral("/tmp/x")});
    EXPECT_EQ(tree.DropTargetNode(), node);
    delete node;
    EXPECT_EQ(tree.DropTargetNode(), nullptr);
}
