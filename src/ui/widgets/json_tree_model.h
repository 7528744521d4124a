#pragma once

#include "core/json/json_text.h"

#include <QAbstractItemModel>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace ravikhub {

/// Any JSON as a read-only tree of two columns, key and value. Nothing is assumed about the
/// members: objects list theirs in their order, arrays their items by index, and a
/// container's value cell shows how many entries it has.
///
/// The JSON comes from a miner, so the tree is bounded: at most `Limits::maxNodes` rows are
/// made (the rest of a container becomes one "more not shown" row), containers nested deeper
/// than `Limits::maxDepth` are shown closed, texts are cut at `Limits::maxTextChars`, and
/// control characters in keys and values are shown as escapes.
class JsonTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { KeyColumn, ValueColumn, ColumnCount };
    struct Limits {
        int maxNodes = 5000;
        int maxDepth = 32;
        int maxTextChars = 200;
    };
    /// A top-level row: its title and the JSON under it.
    using Root = std::pair<QString, Json>;

    explicit JsonTreeModel(QObject *parent = nullptr);
    explicit JsonTreeModel(Limits limits, QObject *parent = nullptr);
    ~JsonTreeModel() override;

    /// Replaces the whole tree.
    void setRoots(const QList<Root> &roots);
    void setHeaders(const QString &key, const QString &value);
    /// The text of the row that stands for `count` entries left out.
    void setMoreNotShownText(std::function<QString(qint64)> text);

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    struct Node;
    class Builder;
    const Node *nodeOf(const QModelIndex &index) const;

    Limits m_limits;
    std::vector<std::unique_ptr<Node>> m_roots;
    QString m_keyHeader = QStringLiteral("Key");
    QString m_valueHeader = QStringLiteral("Value");
    std::function<QString(qint64)> m_moreText;
};

} // namespace ravikhub
