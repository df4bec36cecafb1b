// The document object, its shared model, the node index and the snapshot identity.

#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "support/TestPaths.h"
#include "ui/retained/document/Document.h"
#include "ui/retained/document/DocumentModel.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::Diagnostic;
using velmor::ui::Document;
using velmor::ui::DocumentModel;
using velmor::ui::Node;

// Two kinds of input are used: page text that goes through Document::Load, and models assembled
// directly from Leaf nodes, which skip parsing and start without an index. Many checks compare
// addresses rather than contents, because the point is which object is shared, replaced or left
// alone. Lookups are asked for before and after IndexNodes and must agree, including for absent
// ids, repeated ids and very deep trees.
Node Leaf(const std::string &id) {
	Node node;
	node.id = id;
	node.type = "group";
	return node;
}

// A seeded tree of count nodes "n0".."n<count-1>", each new node under a random earlier one.
DocumentModel Generated(size_t count) {
	DocumentModel model;
	model.root = Leaf("n0");
	// Indices are kept instead of node pointers because a push_back on a children list may move
	// its nodes. With n1 under the root its path is {0}; an n2 under n1 then gets {0, 0}, or {1}
	// if it goes under the root.
	std::vector<std::vector<size_t>> path(1); // child indices from the root to node i
	// The fixed seed and the plain remainder below give the same tree on every platform, which a
	// standard distribution would not promise.
	std::mt19937 random(30102);
	for (size_t i = 1; i < count; i++) {
		// The result lies in 0..i-1, so the parent already exists; starting at i = 1 also avoids a
		// remainder by zero.
		const size_t parent = random() % i;
		Node *at = &model.root;
		for (const size_t step : path[parent]) {
			at = &at->children[step];
		}
		at->children.push_back(Leaf("n" + std::to_string(i)));
		// The new node's path is its parent's path plus its own position. The child must already
		// be in the list, since its position is taken as size - 1.
		path.push_back(path[parent]);
		path.back().push_back(at->children.size() - 1);
	}
	return model;
}

// A page with the id "doc." + name and the nodes "root" and "rootChild".
std::string Page(const std::string &name, const std::string &extra = "") {
	// The extra text is placed just before "root", so when it is given it must end with its own
	// comma.
	return "{\"format\": \"retained-ui\", \"version\": 1, \"id\": \"doc." + name + "\", " + extra +
	       "\"root\": {\"id\": \"root\", \"type\": \"group\", \"children\": [{\"id\": \"rootChild\", "
	       "\"type\": \"group\"}]}}";
}

TEST(DocumentTest, LoadKeepsTheSourceAndAFailureChangesNothing) {
	Document document;
	// A document that has loaded nothing can still be asked for nodes and answers null.
	EXPECT_EQ(document.Model().FindNode("root"), nullptr);
	// A leftover entry shows that a successful load clears the list instead of adding to it.
	std::vector<Diagnostic> diagnostics = {{"", "stale"}};
	ASSERT_TRUE(document.Load(Page("good"), diagnostics));
	EXPECT_TRUE(diagnostics.empty());
	EXPECT_EQ(document.Source(), Page("good"));
	EXPECT_EQ(document.Model().id, "doc.good");
	EXPECT_NE(document.Model().FindNode("rootChild"), nullptr);
	// This text is not even JSON, and the source and model of the last good load must both survive
	// it.
	EXPECT_FALSE(document.Load("bad text", diagnostics));
	ASSERT_FALSE(diagnostics.empty());
	EXPECT_EQ(diagnostics[0].path, "");
	EXPECT_EQ(document.Source(), Page("good"));
	EXPECT_EQ(document.Model().id, "doc.good");
}

TEST(DocumentTest, AReloadLeavesEarlierHoldersTheirModelAndAFailedOneKeepsEverything) {
	Document document;
	std::vector<Diagnostic> diagnostics;
	ASSERT_TRUE(document.Load(Page("old"), diagnostics));
	// This holder keeps the first model alive, so the reload must install a new one instead of
	// changing this one in place.
	const std::shared_ptr<const DocumentModel> before = document.SharedModel();
	const velmor::ui::State *initial = &document.InitialState();
	EXPECT_EQ(initial->model, before);
	ASSERT_TRUE(document.Load(Page("new"), diagnostics));
	EXPECT_EQ(before->id, "doc.old");
	EXPECT_NE(before->FindNode("rootChild"), nullptr);
	EXPECT_EQ(document.SharedModel()->id, "doc.new");

	const std::shared_ptr<const DocumentModel> loaded = document.SharedModel();
	// The pointer is taken again because the successful reload may have replaced the state it
	// referred to.
	initial = &document.InitialState();
	// The page is well-formed JSON but its detail names a state that it does not declare, so the
	// failure comes later than for unreadable text. Even then the model and the initial state must
	// remain the same objects, not equal copies.
	EXPECT_FALSE(document.Load(Page("bad", "\"detail\": {\"state\": \"missing\"}, "), diagnostics));
	EXPECT_EQ(document.SharedModel(), loaded);
	EXPECT_EQ(&document.InitialState(), initial);
	EXPECT_EQ(document.Source(), Page("new"));

	// Without "detail" there is none; without "card" and "none" the card is empty and none is -1.
	EXPECT_FALSE(document.Model().detail.has_value());
	ASSERT_TRUE(document.Load(Page("detail", "\"state\": {\"d\": {\"type\": \"number\", \"initial\": 0}}, "
	                                         "\"detail\": {\"state\": \"d\"}, "),
	                          diagnostics))
	    << (diagnostics.empty() ? "" : diagnostics[0].message);
	ASSERT_TRUE(document.Model().detail.has_value());
	EXPECT_EQ(document.Model().detail->state, "d");
	EXPECT_EQ(document.Model().detail->card, "");
	EXPECT_EQ(document.Model().detail->none, -1.0);

	// A document that never loaded answers the one shared empty state.
	EXPECT_EQ(&Document().InitialState(), &Document().InitialState());
	EXPECT_EQ(Document().InitialState().model, nullptr);
}

TEST(DocumentTest, AMovedFromDocumentAnswersAsAnEmptyOne) {
	Document document;
	std::vector<Diagnostic> diagnostics;
	ASSERT_TRUE(document.Load(Page("good"), diagnostics));
	// Reading the source object after the move is deliberate: each accessor must cope with having
	// lost its contents.
	Document taken(std::move(document));
	EXPECT_EQ(taken.Source(), Page("good"));
	EXPECT_TRUE(document.InitialState().values.Read().empty());
	EXPECT_EQ(&document.InitialState(), &Document().InitialState());
	EXPECT_EQ(document.Source(), "");
	EXPECT_EQ(document.Model().id, "");
	EXPECT_EQ(document.Model().FindNode("root"), nullptr);
	// The pointer is dereferenced at once, so a moved-from document must hand out an empty model
	// and not null.
	EXPECT_EQ(document.SharedModel()->id, "");
	EXPECT_EQ(document.SnapshotIdentity("guis/a.rui"), "");
	Document again;
	// Move assignment is a separate path from move construction and must carry the source over as
	// well.
	again = std::move(taken);
	EXPECT_EQ(again.Source(), Page("good"));
}

TEST(DocumentTest, SharedModelsOutliveTheDocument) {
	auto document = std::make_unique<Document>();
	std::vector<Diagnostic> diagnostics;
	ASSERT_TRUE(document->Load(Page("kept"), diagnostics));
	std::shared_ptr<const DocumentModel> first = document->SharedModel();
	std::shared_ptr<const DocumentModel> second = document->SharedModel();
	// This raw pointer does not keep the tree alive; it is valid only while one of the two shared
	// holders remains.
	const Node *child = first->FindNode("rootChild");
	document.reset();
	EXPECT_EQ(first->id, "doc.kept");
	first.reset();
	EXPECT_EQ(second->id, "doc.kept");
	// Equal addresses show that both holders refer to a single tree, which the release of the
	// document and of the first holder left in place.
	EXPECT_EQ(second->FindNode("rootChild"), child);
	EXPECT_EQ(child->id, "rootChild");
}

TEST(DocumentTest, SnapshotIdentityIsKeptPerPathAndParsesBack) {
	Document document;
	std::vector<Diagnostic> diagnostics;
	// The quotes, the line break and the bytes outside ASCII make the source need escaping inside
	// the identity.
	const std::string source = Page("good", "\"editor\": {\"a\": 1.5, \"b\": \"\xe2\x82\xac\"},\n");
	ASSERT_TRUE(document.Load(source, diagnostics));
	const std::string &first = document.SnapshotIdentity("guis/a.rui");
	// The copy keeps the text for later comparison, whatever happens to the storage behind the
	// reference.
	const std::string firstText = first;
	EXPECT_EQ(firstText.find('\n'), std::string::npos);
	// The same address shows that a repeated call returns the stored text without building it
	// anew.
	EXPECT_EQ(&document.SnapshotIdentity("guis/a.rui"), &first);
	EXPECT_EQ(document.SnapshotIdentity("guis/a.rui"), firstText);
	const std::string secondText = document.SnapshotIdentity("guis/b.rui");
	EXPECT_NE(secondText, firstText);
	// Asking for a second path must not replace what is kept for the first.
	EXPECT_EQ(document.SnapshotIdentity("guis/a.rui"), firstText);

	for (const auto &[text, path] : {std::pair{firstText, "guis/a.rui"}, std::pair{secondText, "guis/b.rui"}}) {
		Json::Value parsed;
		std::string errors;
		const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
		ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &parsed, &errors)) << errors;
		ASSERT_TRUE(parsed.isObject());
		// JsonCpp lists member names in sorted order, so this also proves that there are no other
		// members.
		EXPECT_EQ(parsed.getMemberNames(), (std::vector<std::string>{"id", "path", "source", "version"}));
		EXPECT_EQ(parsed["id"].asString(), "doc.good");
		EXPECT_EQ(parsed["path"].asString(), path);
		EXPECT_EQ(parsed["source"].asString(), source);
		// asInt would cut 1.5 down to 1, so the number is first checked to be whole.
		EXPECT_TRUE(parsed["version"].isIntegral());
		EXPECT_EQ(parsed["version"].asInt(), 1);
	}
}

TEST(DocumentModel, FindNodeAgreesWithAndWithoutTheIndex) {
	DocumentModel model = Generated(5000);
	ASSERT_TRUE(model.nodeIndex.empty());
	// Besides present ids, the list has near misses: a bare prefix, the first number past the end,
	// an empty id and one with a trailing letter.
	std::vector<std::string> ids = {"n0", "n", "n1", "n49", "n4999", "n5000", "", "n12x"};
	std::mt19937 random(7);
	for (int i = 0; i < 1000; i++) {
		// The range runs to n5999 while the tree ends at n4999, so about a sixth of the lookups
		// should find nothing.
		ids.push_back("n" + std::to_string(random() % 6000));
	}
	std::vector<const Node *> unindexed;
	for (const std::string &id : ids) {
		// The tree must not change between these answers and the indexed ones, because the node
		// addresses are compared.
		unindexed.push_back(model.FindNode(id));
	}
	EXPECT_EQ(unindexed[0], &model.root);
	EXPECT_EQ(unindexed[1], nullptr); // a prefix of every id
	model.IndexNodes();
	EXPECT_EQ(model.nodeIndex.size(), 5000u);
	for (size_t i = 0; i < ids.size(); i++) {
		EXPECT_EQ(model.FindNode(ids[i]), unindexed[i]) << ids[i];
		if (unindexed[i] != nullptr) {
			EXPECT_EQ(unindexed[i]->id, ids[i]);
		}
	}

	// A copy, and a moved model, index their own nodes.
	const DocumentModel copy(model);
	const Node *found = copy.FindNode("n4999");
	ASSERT_NE(found, nullptr);
	// A copied index that still pointed into the original would pass a check by id, so the
	// addresses must differ.
	EXPECT_NE(found, model.FindNode("n4999"));
	EXPECT_EQ(copy.FindNode("n0"), &copy.root);
	// The root lives inside the model object, so its address changes even in a move; an index
	// taken over unchanged would still name the old root.
	DocumentModel moved(std::move(model));
	EXPECT_EQ(moved.FindNode("n0"), &moved.root);
	DocumentModel assigned;
	assigned = copy;
	EXPECT_EQ(assigned.FindNode("n0"), &assigned.root);
	EXPECT_EQ(assigned.FindNode("n4999")->id, "n4999");
}

TEST(DocumentModel, TheFirstNodeOfARepeatedIdKeepsIt) {
	DocumentModel model;
	model.root = Leaf("root");
	model.root.children.push_back(Leaf("twice"));
	model.root.children[0].children.push_back(Leaf("deep"));
	model.root.children.push_back(Leaf("twice"));
	// The address is taken after the last push_back, since an earlier one could have been
	// invalidated by it.
	const Node *first = &model.root.children[0];
	EXPECT_EQ(model.FindNode("twice"), first);
	model.IndexNodes();
	EXPECT_EQ(model.FindNode("twice"), first);
}

// A hostile document may nest far deeper than a call stack: searching and destroying use no
// recursion.
TEST(DocumentModel, AVeryDeepTreeIsSearchedAndDestroyedWithoutRecursion) {
	constexpr int DEPTH = 100000;
	auto model = std::make_unique<DocumentModel>();
	Node chain = Leaf("n" + std::to_string(DEPTH));
	// The chain is built from the deepest node upwards, moving it into each new parent. Copying
	// it, or walking down to append, would cost far more at this depth.
	for (int i = DEPTH - 1; i >= 0; i--) {
		Node parent = Leaf("n" + std::to_string(i));
		parent.children.push_back(std::move(chain));
		chain = std::move(parent);
	}
	model->root = std::move(chain);
	const Node *deepest = model->FindNode("n" + std::to_string(DEPTH));
	ASSERT_NE(deepest, nullptr);
	EXPECT_TRUE(deepest->children.empty());
	// An absent id forces the search through all 100001 nodes.
	EXPECT_EQ(model->FindNode("absent"), nullptr);
	model->IndexNodes();
	EXPECT_EQ(model->FindNode("n" + std::to_string(DEPTH)), deepest);
	// Releasing the model here puts the destruction of the whole chain inside the test.
	model.reset();
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
