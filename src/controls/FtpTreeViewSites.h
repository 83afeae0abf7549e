#pragma once
// TVeskSiteInfo: which root node of the folder tree belongs to which site. Nodes are
// remembered by a serial number kept in the node itself, so a node that has left the
// tree is simply not found (never a dangling pointer).
#include <QtGlobal>

#include <string>
#include <vector>

class QTreeWidget;
class QTreeWidgetItem;

namespace corvane {

class TVeskSiteInfo {
public:
    explicit TVeskSiteInfo(QTreeWidget* tree) : Tree(tree) {}

    void Add(const std::string& key, QTreeWidgetItem* node);
    void Delete(int index);
    // Deletes every remembered root still in the tree (with its subtree) and forgets all sites.
    void Clear();
    // The index of a key (compared without regard to case), -1 when unknown.
    int IndexOf(const std::string& key) const;
    // The root node of entry `index` while it is still in the tree, else null.
    QTreeWidgetItem* Node(int index) const;

    // The serial number a node is known by (given on first use).
    static quint64 NodeSerial(QTreeWidgetItem* node);

    QTreeWidget* const Tree;
    int Count = 0;
    std::vector<std::string> Keys;
    std::vector<quint64> Nodes;
};

} // namespace corvane
