#pragma once

#include <cstddef>
#include <cstdint>

#include "renderer/memory/RenderHeap.h"
#include "renderer/models/ModelCache.h"

// An array read from a payload before the record that takes it exists; from the renderer heap, so
// its statistics and hooks see what a payload makes the reader allocate.
template <typename T>
class stagedPayloadArray_t {
public:
	stagedPayloadArray_t() = default;
	~stagedPayloadArray_t() { R_StaticFree(data); }
	stagedPayloadArray_t(const stagedPayloadArray_t &) = delete;
	stagedPayloadArray_t &operator=(const stagedPayloadArray_t &) = delete;
	stagedPayloadArray_t(stagedPayloadArray_t &&other) noexcept
	    : data(other.data), count(other.count), present(other.present) {
		other.data = nullptr;
		other.count = 0;
		other.present = false;
	}

	T *Alloc(int n) {
		R_StaticFree(data);
		data = n > 0 ? static_cast<T *>(R_StaticAlloc(sizeof(T) * static_cast<size_t>(n))) : nullptr;
		count = n;
		return data;
	}
	bool Present() const { return present; }
	void Free() {
		R_StaticFree(data);
		data = nullptr;
		count = 0;
	}

	T *data = nullptr;
	int count = 0;
	bool present = false;
};

// An int array of count entries that the file must still hold, charged before it is allocated.
inline bool R_ModelCacheReadStagedInts(kaRenderModelCacheReader &in, stagedPayloadArray_t<int32_t> &array, int count,
                                       size_t charge) {
	if (!in.Reserve(count, charge) || !in.HasBytes(static_cast<int64_t>(count) * 4)) {
		return false;
	}
	array.present = true;
	return in.ReadIntArray(array.Alloc(count), count);
}
