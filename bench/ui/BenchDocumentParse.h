#pragma once

// A parse with the document reader's JSON settings alone: the part of a document load that no
// validation can avoid, which the load benchmarks stand beside.

#include <memory>
#include <string>

#include <json/reader.h>
#include <json/value.h>

inline bool BenchDocumentParse(const std::string &text, Json::Value &root) {
	Json::CharReaderBuilder builder;
	builder["rejectDupKeys"] = true;
	builder["allowSpecialFloats"] = false;
	builder["failIfExtra"] = true;
	builder["allowComments"] = false;
	builder["stackLimit"] = 256;
	const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
	std::string errors;
	return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
}
