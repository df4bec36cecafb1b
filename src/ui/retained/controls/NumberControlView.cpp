#include "ui/retained/controls/NumberControlView.h"

#include <utility>

#include "ui/retained/RetainedDocument.h"

namespace velmor::ui {

NumberControlView::NumberControlView() : impl(std::make_unique<Impl>()) {}

NumberControlView::~NumberControlView() {
	impl->RemoveClones();
}

void NumberControlView::Reset() {
	std::unique_ptr<Impl> old = std::exchange(impl, std::make_unique<Impl>());
	old->RemoveClones();
}

void NumberControlView::Impl::RemoveClones() {}

bool NumberControlView::Initialize(const std::shared_ptr<const DocumentModel> &documentModel,
                                   Rml::ElementDocument &root, TextRunService runs, TranslateFunction translateText,
                                   NumberMessageFormatter formatter, std::string &error, ElementLookup elementLookup) {
	Reset();
	impl->document = &root;
	impl->lookup = std::move(elementLookup);
	impl->textRuns = std::move(runs);
	impl->translate = std::move(translateText);
	impl->formatMessage = std::move(formatter);
	impl->model = documentModel;
	error.clear();
	return true;
}

bool NumberControlView::Paint(Interaction &, float, double, bool) {
	return false;
}

} // namespace velmor::ui
