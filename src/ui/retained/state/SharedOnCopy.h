#pragma once

#include <memory>

namespace velmor::ui {

// Holds a shared immutable value and copies it on the first write, so copies of a view's state are
// cheap. A null holder reads as the one empty value of its type.
template <typename T>
class SharedOnCopy {
public:
	SharedOnCopy() = default;
	explicit SharedOnCopy(T value) : value(std::make_shared<const T>(std::move(value))) {}

	static const T &Empty() {
		static const T empty{};
		return empty;
	}

	// Moves into the instance when this holder is its only owner; otherwise takes a new one.
	SharedOnCopy &operator=(T replacement) {
		if (value != nullptr && value.use_count() == 1) {
			const_cast<T &>(*value) = std::move(replacement);
		} else {
			value = std::make_shared<const T>(std::move(replacement));
		}
		return *this;
	}

	const T &Read() const { return value != nullptr ? *value : Empty(); }
	// The value to change: a copy of its own once another holder shares it.
	T &Write() {
		if (value == nullptr || value.use_count() > 1) {
			value = std::make_shared<const T>(Read());
		}
		return const_cast<T &>(*value);
	}
	bool Null() const { return value == nullptr; }
	long UseCount() const { return value.use_count(); }
	bool Shares(const SharedOnCopy &other) const { return value != nullptr && value == other.value; }

private:
	std::shared_ptr<const T> value;
};

} // namespace velmor::ui
