#pragma once

#include <cstdint>

class kaBitMsg;
class kaFile;

/*
==============================================================
	kaLinkList: an intrusive doubly linked list. Every node knows its list
	head and its owner; a head is a node without an owner that points at
	itself while the list is empty.
==============================================================
*/
template<class type>
class kaLinkList {
public:
	kaLinkList() : head(this), next(this), prev(this), owner(nullptr) {}
	~kaLinkList() { Clear(); }
	kaLinkList(const kaLinkList &) = delete;
	kaLinkList &operator=(const kaLinkList &) = delete;

	bool IsListEmpty() const { return head->next == head; }
	bool InList() const { return head != this; }

	// On a head: unlinks every node. On a node: leaves its list.
	void Clear() {
		if (head == this) {
			while (next != this) {
				next->Remove();
			}
		} else {
			Remove();
		}
	}

	void Remove() {
		prev->next = next;
		next->prev = prev;
		next = this;
		prev = this;
		head = this;
	}

	// Appends this node to the end of the list whose head (or any node) is given.
	void AddToEnd(kaLinkList &node) {
		Remove();
		kaLinkList *listHead = node.head;
		next = listHead;
		prev = listHead->prev;
		listHead->prev->next = this;
		listHead->prev = this;
		head = listHead;
	}

	// Owner of the first node of the list, null when the list is empty.
	type *First() const { return head->next != head ? head->next->owner : nullptr; }
	// Owner of the following node, null at the end of the list.
	type *Next() const { return next != head ? next->owner : nullptr; }

	type *Owner() const { return owner; }
	void SetOwner(type *object) { owner = object; }
	kaLinkList *ListHead() const { return head; }

private:
	kaLinkList *head;
	kaLinkList *next;
	kaLinkList *prev;
	type *owner;
};

/*
==============================================================
	kaMsgQueue: a fixed ring of framed messages. A record is a 16-bit length,
	a 32-bit sequence number in the sequenced form, then the payload; a queue
	is used in one form throughout. One byte of the ring always stays free.
==============================================================
*/
class kaMsgQueue {
public:
	static const int MAX_MSG_QUEUE_SIZE = 16384;    // power of two: positions wrap with a mask

	kaMsgQueue();

	void Init(int sequence);

	bool Add(const uint8_t *data, const int size, bool sequencing);
	// One record whose payload is data1 followed by data2.
	bool AddConcat(const uint8_t *data1, const int size1, const uint8_t *data2, const int size2, bool sequencing);
	// A null destination skips the record.
	bool Get(uint8_t *data, int dataSize, int &size, bool sequencing);

	int GetTotalSize() const;
	int GetSpaceLeft() const;
	int GetFirst() const { return nextGetSequence; }
	int GetLast() const { return nextAddSequence; }
	// dest holds at least GetTotalSize() bytes.
	void CopyToBuffer(uint8_t *dest) const;

	void WriteTo(kaBitMsg &msg);
	void FlushTo(kaBitMsg &msg);
	void ReadFrom(const kaBitMsg &msg);

	void Save(kaFile *file) const;
	void Restore(kaFile *file);

private:
	uint8_t ringBytes[MAX_MSG_QUEUE_SIZE];

public:
	// The network channel reads both counters directly.
	int nextGetSequence;
	int nextAddSequence;

private:
	int readIndex;
	int writeIndex;

	friend class kaBitMsgQueue;

	// Ring-level moves with wrap-around and no room check.
	void WriteByte(uint8_t b);
	uint8_t ReadByte();
	void WriteShort(int s);
	void WriteUShort(int s);
	int ReadShort();
	int ReadUShort();
	void WriteLong(int l);
	int ReadLong();
	void WriteData(const uint8_t *data, const int size);
	// A null destination skips the bytes.
	void ReadData(uint8_t *data, const int size);

	bool Reset(int &size);
	bool AddRecord(const uint8_t *data1, const int size1, const uint8_t *data2, const int size2, bool sequencing, const char *caller);
	void Empty();
};

/*
==============================================================
	kaBitMsgQueue: a growable queue of time-stamped bit messages over a list
	of rings. A record is a 32-bit timestamp followed by an unsequenced ring
	record. Rings that emptied are kept as spares.
==============================================================
*/
class kaBitMsgQueue {
public:
	kaBitMsgQueue();
	~kaBitMsgQueue();
	kaBitMsgQueue(const kaBitMsgQueue &) = delete;
	kaBitMsgQueue &operator=(const kaBitMsgQueue &) = delete;

	void Init();

	// False, with a warning, when the message can never fit a ring; nothing is queued then.
	bool Add(const kaBitMsg &msg, const int timestamp);
	bool Get(kaBitMsg &msg, int &timestamp);
	bool GetTimestamp(int &timestamp);

private:
	struct ringNode_t;

	int cachedTimestamp;
	bool hasCachedTimestamp;
	kaLinkList<kaMsgQueue> fillingQueues;
	kaLinkList<kaMsgQueue> readyQueues;

	kaMsgQueue *FindReadQueue();
	void FreeQueues(kaLinkList<kaMsgQueue> &list);
};
