/*
 * Keeps items sorted by key in linked sibling lists under inner nodes, for finding the first item
 * at or above a key. Add descends from the root, splitting full nodes on the way so that the
 * parent of any split has room; Remove unlinks a leaf and merges thin nodes upwards. Splits and
 * merges relink nodes and never copy leaves, so the pointer Add returns stays valid until that
 * leaf is removed or the tree shut down. Searching is left to the caller, through GetRoot.
 */
#pragma once

#include "lib/containers/BlockAlloc.h"

/*
==============================================================
	kaBTree

	A balanced tree of at most maxChildren children per node. Every leaf lies at the same depth
	and holds one item under its key; an inner node's key is the largest key below it. The root
	is an inner node from Init to Shutdown; an empty tree is a root without children.
==============================================================
*/

template <class objType, class keyType>
class kaBTreeNode {
public:
	keyType key;
	// Null in inner nodes. This is the only test for a leaf, so Add must not be given a null item.
	objType *item;
	kaBTreeNode *parent;
	kaBTreeNode *nextSibling;
	kaBTreeNode *prevSibling;
	int childCount;
	kaBTreeNode *firstChild;
	kaBTreeNode *lastChild;
};

// SplitNode needs a node of at least two children, so maxChildren must be 2 or more.
template <class objType, class keyType, int maxChildren>
class kaBTree {
public:
	typedef kaBTreeNode<objType, keyType> node_t;

	kaBTree() = default;
	~kaBTree() { Shutdown(); }
	kaBTree(const kaBTree &) = delete;
	kaBTree &operator=(const kaBTree &) = delete;

	void Init() { root = AllocNode(); }

	// Drops all nodes at once. The items belong to the caller and are not touched.
	void Shutdown() {
		nodePool.Shutdown();
		root = nullptr;
	}

	node_t *GetRoot() const { return root; }
	// Counts inner nodes and the root too, not just the items.
	int GetNodeCount() const { return nodePool.GetAllocCount(); }

	// Inserts a leaf before any leaves of the same key, so among equals the newest comes first.
	node_t *Add(objType *item, keyType key) {
		// The tree grows in height only here. With maxChildren 4 and leaves 10, 20, 30, 40, adding
		// 25 puts a new root on top and splits the old one into (10, 20) and (30, 40); 25 then
		// goes into the second, before 30.
		if (root->childCount >= maxChildren) {
			node_t *newRoot = AllocNode();
			newRoot->key = root->key;
			newRoot->firstChild = root;
			newRoot->lastChild = root;
			newRoot->childCount = 1;
			root->parent = newRoot;
			SplitNode(root);
			root = newRoot;
		}

		node_t *newNode = AllocNode();
		newNode->key = key;
		newNode->item = item;

		for (node_t *node = root; node->firstChild != nullptr;) {
			// The new leaf will lie below this node, so its key is raised on the way down and no
			// second walk is needed.
			if (key > node->key) {
				node->key = key;
			}
			node_t *child = node->firstChild;
			// Stops at the first child whose key is not below the new one, or at the last child
			// when all are smaller.
			while (child->nextSibling != nullptr && child->key < key) {
				child = child->nextSibling;
			}
			if (child->item != nullptr) {
				if (key <= child->key) {
					newNode->nextSibling = child;
					newNode->prevSibling = child->prevSibling;
					if (child->prevSibling != nullptr) {
						child->prevSibling->nextSibling = newNode;
					} else {
						node->firstChild = newNode;
					}
					child->prevSibling = newNode;
				} else {
					// Reached only when the key exceeds all the siblings' keys, so child is the
					// last one and has no next sibling to relink.
					newNode->prevSibling = child;
					child->nextSibling = newNode;
					node->lastChild = newNode;
				}
				newNode->parent = node;
				node->childCount++;
				return newNode;
			}
			// Splitting before entering guarantees room for one more child. The split puts the
			// lower half in front, so the key may now belong there.
			if (child->childCount >= maxChildren) {
				SplitNode(child);
				if (key <= child->prevSibling->key) {
					child = child->prevSibling;
				}
			}
			node = child;
		}

		// The tree was empty.
		newNode->parent = root;
		root->key = key;
		root->firstChild = newNode;
		root->lastChild = newNode;
		root->childCount++;
		return newNode;
	}

	// The node must be a leaf of this tree, as returned by Add; it is freed here.
	void Remove(node_t *node) {
		node_t *parent = node->parent;
		if (node->prevSibling != nullptr) {
			node->prevSibling->nextSibling = node->nextSibling;
		} else {
			parent->firstChild = node->nextSibling;
		}
		if (node->nextSibling != nullptr) {
			node->nextSibling->prevSibling = node->prevSibling;
		} else {
			parent->lastChild = node->prevSibling;
		}
		parent->childCount--;

		// An inner node below the root may not stay with one child. A merge takes a child from the
		// level above, so the check moves up with it.
		for (; parent != root && parent->childCount <= 1; parent = parent->parent) {
			if (parent->nextSibling != nullptr) {
				parent = MergeNodes(parent, parent->nextSibling);
			} else if (parent->prevSibling != nullptr) {
				parent = MergeNodes(parent->prevSibling, parent);
			}
			if (parent->lastChild != nullptr && parent->key > parent->lastChild->key) {
				parent->key = parent->lastChild->key;
			}
			// With maxChildren 4, merging 1 and 4 children gives 5, split again into 2 and 3. The
			// level above then has its old child count back, so the climb can end.
			if (parent->childCount > maxChildren) {
				SplitNode(parent);
				break;
			}
		}
		// Removing the largest leaf lowers the largest key of its ancestors, so the rest of the
		// path is corrected up to the root.
		for (; parent != nullptr; parent = parent->parent) {
			if (parent->lastChild != nullptr && parent->key > parent->lastChild->key) {
				parent->key = parent->lastChild->key;
			}
		}

		FreeNode(node);

		// A root with a single inner child is a needless level and is dropped. A single leaf
		// stays, since the root must remain an inner node.
		if (root->childCount == 1 && root->firstChild->item == nullptr) {
			node_t *oldRoot = root;
			root->firstChild->parent = nullptr;
			root = root->firstChild;
			FreeNode(oldRoot);
		}
	}

private:
	node_t *AllocNode() {
		node_t *node = nodePool.Alloc();
		// A recycled node still holds its old links, so each field is reset.
		node->key = keyType();
		node->item = nullptr;
		node->parent = nullptr;
		node->nextSibling = nullptr;
		node->prevSibling = nullptr;
		node->childCount = 0;
		node->firstChild = nullptr;
		node->lastChild = nullptr;
		return node;
	}

	void FreeNode(node_t *node) { nodePool.Free(node); }

	// Moves the first half of node's children into a new node placed before it.
	void SplitNode(node_t *node) {
		// The node must have a parent, which is why Add gives a full root one first. Of five
		// children, two move and three stay.
		const int moved = node->childCount / 2;
		node_t *newNode = AllocNode();
		newNode->parent = node->parent;

		node_t *child = node->firstChild;
		child->parent = newNode;
		for (int i = 1; i < moved; i++) {
			child = child->nextSibling;
			child->parent = newNode;
		}

		// The last child moved has the largest key of the new node. The old node keeps its last
		// child and so its key.
		newNode->key = child->key;
		newNode->childCount = moved;
		newNode->firstChild = node->firstChild;
		newNode->lastChild = child;

		node->childCount -= moved;
		node->firstChild = child->nextSibling;
		child->nextSibling->prevSibling = nullptr;
		child->nextSibling = nullptr;

		node_t *parent = node->parent;
		newNode->prevSibling = node->prevSibling;
		newNode->nextSibling = node;
		if (node->prevSibling != nullptr) {
			node->prevSibling->nextSibling = newNode;
		} else {
			parent->firstChild = newNode;
		}
		node->prevSibling = newNode;
		parent->childCount++;
	}

	// node1's children go in front of node2's; node1 leaves the tree.
	node_t *MergeNodes(node_t *node1, node_t *node2) {
		// Takes adjacent siblings in order, node1 first; node2 then already holds the larger key
		// and needs no update.
		for (node_t *child = node1->firstChild; child != nullptr; child = child->nextSibling) {
			child->parent = node2;
		}
		if (node1->firstChild != nullptr) {
			if (node2->firstChild != nullptr) {
				node1->lastChild->nextSibling = node2->firstChild;
				node2->firstChild->prevSibling = node1->lastChild;
			} else {
				node2->lastChild = node1->lastChild;
			}
			node2->firstChild = node1->firstChild;
		}
		node2->childCount += node1->childCount;

		node_t *parent = node1->parent;
		if (node1->prevSibling != nullptr) {
			node1->prevSibling->nextSibling = node1->nextSibling;
		} else {
			parent->firstChild = node1->nextSibling;
		}
		if (node1->nextSibling != nullptr) {
			node1->nextSibling->prevSibling = node1->prevSibling;
		} else {
			parent->lastChild = node1->prevSibling;
		}
		parent->childCount--;

		FreeNode(node1);
		return node2;
	}

	node_t *root = nullptr;
	kaBlockAlloc<node_t, 128> nodePool;
};
