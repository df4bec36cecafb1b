/*
 * Gives views and engine code read access to a loaded document through one reference-counted
 * record that handles share. Copies made here point at the same record, so text and model are not
 * duplicated, and the snapshot identity one handle builds serves the others. A moved-from handle
 * has no record, and the accessors then answer from function-local statics that stay valid for the
 * rest of the program.
 */
#include "ui/retained/document/Document.h"

#include <json/value.h>
#include <json/writer.h>

#include "ui/retained/document/DocumentBody.h"

namespace velmor::ui {

namespace {

const std::string &EmptySource() {
	static const std::string empty;
	return empty;
}

const DocumentModel &EmptyModel() {
	static const DocumentModel empty;
	return empty;
}

} // namespace

Document::Document() : body(std::make_shared<Impl>()) {}

Document::Document(Document &&other) noexcept = default;

Document &Document::operator=(Document &&other) noexcept = default;

Document::~Document() = default;

Document Document::SharedCopy() const {
	Document copy;
	if (body != nullptr) {
		copy.body = body;
	}
	copy.initialState = initialState;
	return copy;
}

const std::string &Document::Source() const {
	return body != nullptr ? body->source : EmptySource();
}

const DocumentModel &Document::Model() const {
	return body != nullptr ? body->model : EmptyModel();
}

std::shared_ptr<const DocumentModel> Document::SharedModel() const {
	if (body == nullptr) {
		// Owns nothing: the empty model lives as long as the program.
		return std::shared_ptr<const DocumentModel>(std::shared_ptr<const DocumentModel>(), &EmptyModel());
	}
	// The returned pointer addresses the model but counts references on the whole record, so the
	// model stays alive after every Document handle is gone.
	return std::shared_ptr<const DocumentModel>(body, &body->model);
}

const State &Document::InitialState() const {
	static const State empty;
	return initialState != nullptr ? *initialState : empty;
}

const std::string &Document::SnapshotIdentity(const std::string &path) const {
	if (body == nullptr) {
		return EmptySource();
	}
	Impl &record = *body;
	// Rebuilt only when nothing is cached or the path differs, so alternating between two paths
	// serialises the whole source each time.
	if (record.identityJson.empty() || record.identityPath != path) {
		Json::Value identity(Json::objectValue);
		identity["id"] = record.model.id;
		identity["path"] = path;
		identity["source"] = record.source;
		identity["version"] = 1;
		Json::StreamWriterBuilder writer;
		writer["indentation"] = "";
		writer["precision"] = 17;
		writer["precisionType"] = "significant";
		record.identityJson = Json::writeString(writer, identity);
		record.identityPath = path;
	}
	return record.identityJson;
}

} // namespace velmor::ui
