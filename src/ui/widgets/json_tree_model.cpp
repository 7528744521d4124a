/*
 * Turns JSON values into a tree of heap nodes and serves it through Qt's item model interface.
 * `setRoots` runs a `Builder` that makes every row up front, with its texts already escaped and
 * cut, and then swaps the finished tree in under a model reset. After that the model only reads:
 * each index carries a raw `Node` pointer, from which `parent`, `rowCount` and `data` answer
 * without a search. Those pointers stay valid until the next `setRoots`, which frees the old
 * nodes.
 */
#include "ui/widgets/json_tree_model.h"

#include "core/log/visible_text.h"

namespace ravikhub {

struct JsonTreeModel::Node {
    QString key;
    QString value;
    // Null for a top-level row; otherwise the owner, which holds this node in `children`.
    Node *parent = nullptr;
    // Position in the parent's `children`, or among the roots. It is stored so that `parent` can
    // build an index without searching the siblings.
    int row = 0;
    std::vector<std::unique_ptr<Node>> children;
};

// Makes nodes for one `setRoots` call. The row count runs on across its roots, so they share one
// `maxNodes` budget. It keeps references to the limits and the text function, which must outlive
// it.
class JsonTreeModel::Builder {
public:
    Builder(const Limits &limits, const std::function<QString(qint64)> &moreText)
        : m_limits(limits), m_moreText(moreText)
    {
    }

    std::unique_ptr<Node> root(const QString &title, const Json &value)
    {
        auto node = std::make_unique<Node>();
        node->key = shown(title);
        fill(*node, value, 1);
        // A root is counted after its contents, so it takes from the budget of the roots that
        // follow, not from its own.
        ++m_made;
        return node;
    }

private:
    // Escaped first, then cut, so an escape never pushes the text past the bound.
    QString shown(QStringView text) const
    {
        // One character more than the bound is taken, so that a longer text can be told from one
        // that just fits: with a bound of 200, 201 characters go in and anything over 200 that
        // comes out is cut and gets an ellipsis.
        QString out = visibleText(text.left(m_limits.maxTextChars + 1));
        if (out.size() > m_limits.maxTextChars) {
            out.truncate(m_limits.maxTextChars);
            // A cut between the halves of a surrogate pair would leave half a character.
            if (!out.isEmpty() && out.back().isHighSurrogate())
                out.chop(1);
            out += QChar(0x2026);
        }
        return out;
    }

    QString scalar(const Json &value) const
    {
        if (value.is_string())
            return shown(toQString(value));
        if (value.is_null())
            return QStringLiteral("null");
        // Numbers and booleans have short, plain forms.
        return shown(QString::fromStdString(value.dump()));
    }

    static QString sizeText(const Json &value)
    {
        const QString count = QString::number(qulonglong(value.size()));
        return value.is_object() ? QLatin1Char('{') + count + QLatin1Char('}') : QLatin1Char('[') + count + QLatin1Char(']');
    }

    // Fills in the node's value and, for a container, adds its entries depth first. Root values
    // are at depth 1, so with a `maxDepth` of 32 a container at depth 33 shows only its size.
    void fill(Node &node, const Json &value, int depth)
    {
        if (!value.is_structured()) {
            node.value = scalar(value);
            return;
        }
        node.value = sizeText(value);
        if (depth > m_limits.maxDepth)
            return; // shown closed: its size only
        qint64 index = 0;
        const qint64 total = qint64(value.size());
        for (auto it = value.begin(); it != value.end(); ++it, ++index) {
            // Checked before each entry, so with 10 entries and the budget spent at index 3 the
            // extra row stands for 7. Each enclosing container with entries left then adds such a
            // row of its own; these rows are not counted in `m_made`.
            if (m_made >= m_limits.maxNodes) {
                auto more = std::make_unique<Node>();
                more->value = m_moreText ? m_moreText(total - index) : QStringLiteral("... %1").arg(total - index);
                add(node, std::move(more));
                return;
            }
            auto child = std::make_unique<Node>();
            child->key = value.is_object() ? shown(QString::fromStdString(it.key()))
                                           : QLatin1Char('[') + QString::number(index) + QLatin1Char(']');
            ++m_made;
            // Placed before it is filled, so its parent and row are set by then. The reference
            // stays good while siblings are added, because the vector moves the owning pointers
            // and not the nodes.
            Node &placed = add(node, std::move(child));
            fill(placed, *it, depth + 1);
        }
    }

    static Node &add(Node &parent, std::unique_ptr<Node> child)
    {
        child->parent = &parent;
        child->row = int(parent.children.size());
        parent.children.push_back(std::move(child));
        return *parent.children.back();
    }

    const Limits &m_limits;
    const std::function<QString(qint64)> &m_moreText;
    int m_made = 0;
};

JsonTreeModel::JsonTreeModel(QObject *parent) : JsonTreeModel(Limits{}, parent) {}

JsonTreeModel::JsonTreeModel(Limits limits, QObject *parent) : QAbstractItemModel(parent), m_limits(limits) {}

// Defined here because `Node` is incomplete in the header and the vector of owning pointers needs
// the full type to delete it.
JsonTreeModel::~JsonTreeModel() = default;

void JsonTreeModel::setRoots(const QList<Root> &roots)
{
    Builder builder(m_limits, m_moreText);
    std::vector<std::unique_ptr<Node>> built;
    // The new tree is built before the reset begins, so the old one stays whole and readable until
    // the swap.
    for (const Root &root : roots) {
        built.push_back(builder.root(root.first, root.second));
        built.back()->row = int(built.size()) - 1;
    }
    beginResetModel();
    m_roots = std::move(built);
    endResetModel();
}

void JsonTreeModel::setHeaders(const QString &key, const QString &value)
{
    m_keyHeader = key;
    m_valueHeader = value;
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}

void JsonTreeModel::setMoreNotShownText(std::function<QString(qint64)> text)
{
    // Used when rows are built: a tree already on show keeps its old wording until the next
    // `setRoots`.
    m_moreText = std::move(text);
}

const JsonTreeModel::Node *JsonTreeModel::nodeOf(const QModelIndex &index) const
{
    return index.isValid() ? static_cast<const Node *>(index.internalPointer()) : nullptr;
}

QModelIndex JsonTreeModel::index(int row, int column, const QModelIndex &parent) const
{
    // Only cells of the first column have children, here as in `rowCount`.
    if (row < 0 || column < 0 || column >= ColumnCount || (parent.isValid() && parent.column() != 0))
        return {};
    const Node *above = nodeOf(parent);
    const auto &list = above ? above->children : m_roots;
    if (row >= int(list.size()))
        return {};
    return createIndex(row, column, list[size_t(row)].get());
}

QModelIndex JsonTreeModel::parent(const QModelIndex &child) const
{
    const Node *node = nodeOf(child);
    if (!node || !node->parent)
        return {};
    return createIndex(node->parent->row, 0, node->parent);
}

int JsonTreeModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return 0;
    const Node *node = nodeOf(parent);
    return int(node ? node->children.size() : m_roots.size());
}

int JsonTreeModel::columnCount(const QModelIndex &) const
{
    return ColumnCount;
}

QVariant JsonTreeModel::data(const QModelIndex &index, int role) const
{
    const Node *node = nodeOf(index);
    if (!node || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    return index.column() == KeyColumn ? node->key : node->value;
}

QVariant JsonTreeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount)
        return {};
    return section == KeyColumn ? m_keyHeader : m_valueHeader;
}

} // namespace ravikhub
