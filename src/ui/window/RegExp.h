#pragma once

#include <cstdint>

#include "lib/containers/List.h"

class kaWindow;
class kaWinVar;

// Kinds of compiled expression ops.
enum wexpOpType_t {
	WEXP_OP_ADD,
	WEXP_OP_SUBTRACT,
	WEXP_OP_MULTIPLY,
	WEXP_OP_DIVIDE,
	WEXP_OP_MOD,
	WEXP_OP_TABLE,
	WEXP_OP_GT,
	WEXP_OP_GE,
	WEXP_OP_LT,
	WEXP_OP_LE,
	WEXP_OP_EQ,
	WEXP_OP_NE,
	WEXP_OP_AND,
	WEXP_OP_OR,
	WEXP_OP_VEC4VAR,
	WEXP_OP_STRVAR,
	WEXP_OP_FLOATVAR,
	WEXP_OP_INTVAR,
	WEXP_OP_BOOLVAR,
	WEXP_OP_COND
};

// One compiled op over a window's registers; operands may hold a variable's address.
struct wexpOp_t {
	wexpOpType_t opType = WEXP_OP_ADD;
	intptr_t a = 0;
	intptr_t b = 0;
	intptr_t c = 0;
	intptr_t d = 0;
};

// The ops of a window, in blocks that never move: expression parsing keeps the address of an op
// while it appends the ops of its operands.
class kaWindowOps {
public:
	static const int OPS_PER_BLOCK = 64;

	kaWindowOps() = default;
	~kaWindowOps() { Clear(); }
	kaWindowOps(const kaWindowOps &) = delete;
	kaWindowOps &operator=(const kaWindowOps &) = delete;

	int Num() const { return count; }
	// A new op, every field 0, at an address that stays valid until Clear.
	wexpOp_t *Alloc() {
		if (count == blocks.Num() * OPS_PER_BLOCK) {
			blocks.Append(new wexpOp_t[OPS_PER_BLOCK]);
		}
		wexpOp_t *op = &blocks[count / OPS_PER_BLOCK][count % OPS_PER_BLOCK];
		*op = wexpOp_t();
		count++;
		return op;
	}
	wexpOp_t &operator[](int index) { return blocks[index / OPS_PER_BLOCK][index % OPS_PER_BLOCK]; }
	const wexpOp_t &operator[](int index) const { return blocks[index / OPS_PER_BLOCK][index % OPS_PER_BLOCK]; }
	void Clear() {
		for (int i = 0; i < blocks.Num(); i++) {
			delete[] blocks[i];
		}
		blocks.Clear();
		count = 0;
	}

private:
	kaList<wexpOp_t *> blocks;
	int count = 0;
};
