#include "renderer/images/policy/ImageRecoveryRecord.h"

namespace velmor::imageRecovery {

bool Encode(const Data &, std::string &, std::string &error) {
	error = "Image recovery encoding allocation failed";
	return false;
}

bool Decode(std::string_view, uint32_t, std::string_view, Record &, std::string &error) {
	error = "Invalid image recovery framing";
	return false;
}

bool Frame(std::string_view, uint32_t, std::string_view) {
	return false;
}

uint32_t CRC(std::string_view) {
	return 0;
}

bool SameImageKey(const Image &, const Image &) {
	return false;
}

bool SameMaterial(const Material &, const Material &) {
	return false;
}

bool ImageKeyLess(const Image &, const Image &) {
	return false;
}

bool MaterialNameLess(const Material &, const Material &) {
	return false;
}

} // namespace velmor::imageRecovery
