/*
 * Maps site keys to the root nodes of the tree. Each entry stores a serial number that NodeSerial
 * writes into the node's own data under a private role. Node finds a root again by scanning the
 * top-level items for that serial, so a root that has left the tree yields null. Keys and Nodes
 * run in parallel, and Count is their shared length.
 */
#include "controls/FtpTreeViewSites.h"

#include <QTreeWidget>

#include <algorithm>

#include "listing/TextPieces.h"

namespace corvane {

namespace {
constexpr int kSerialRole = Qt::UserRole + 1;

} // namespace

quint64 TVeskSiteInfo::NodeSerial(QTreeWidgetItem* node) {
    // One counter serves every call, and it is pre-incremented, so serials start at 1; a node
    // keeps the first serial it was given.
    static quint64 next = 0;
    QVariant serial = node->data(0, kSerialRole);
    if (!serial.isValid()) {
        serial = QVariant::fromValue(++next);
        node->setData(0, kSerialRole, serial);
    }
    return serial.toULongLong();
}

void TVeskSiteInfo::Add(const std::string& key, QTreeWidgetItem* node) {
    Keys.push_back(key);
    Nodes.push_back(NodeSerial(node));
    ++Count;
}

void TVeskSiteInfo::Delete(int index) {
    if (index < 0 || index >= Count) return;
    Keys.erase(Keys.begin() + index);
    Nodes.erase(Nodes.begin() + index);
    --Count;
}

// A linear scan, so with duplicate keys the first matching entry wins.
int TVeskSiteInfo::IndexOf(const std::string& key) const {
    for (int i = 0; i < Count; ++i)
        if (pieces::EqualIgnoringAsciiCase(Keys[static_cast<std::size_t>(i)], key)) return i;
    return -1;
}

QTreeWidgetItem* TVeskSiteInfo::Node(int index) const {
    // Only top-level items are searched, so a root that was moved below another node is not found.
    if (index < 0 || index >= Count || !Tree) return nullptr;
    const quint64 serial = Nodes[static_cast<std::size_t>(index)];
    for (int i = 0; i < Tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = Tree->topLevelItem(i);
        const QVariant own = top->data(0, kSerialRole);
        if (own.isValid() && own.toULongLong() == serial) return top;
    }
    return nullptr;
}

void TVeskSiteInfo::Clear() {
    // Deleting through Node skips roots no longer in the tree, since Node returns null for them.
    for (int i = 0; i < Count; ++i)
        delete Node(i);
    Keys.clear();
    Nodes.clear();
    Count = 0;
}

} // namespace corvane
