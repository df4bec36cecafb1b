// The game module is built apart and calls the declaration interfaces by slot position: each
// operation must sit where the module expects it.

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "support/SlotOf.h"

#include "engine/decls/DeclManager.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Pairs a position read from the class with the source text of the operation, so a failure names
// the function and not just a number.
struct Slot {
	int slot;
	const char *name;
};

// Works for operations with a single overload, since the address of an overloaded one is
// ambiguous. The text is taken from the macro argument, so it follows the code when a name
// changes.
#define SLOT(cls, fn) Slot{SlotOf(&cls::fn), #fn}
// For overloaded operations: the cast selects one, and its type is added to the text so that the
// two Parse entries can be told apart. The commas in the type do not split the macro arguments
// because they stand inside parentheses.
#define SLOT_AS(cls, fn, type) Slot{SlotOf(static_cast<type>(&cls::fn)), #fn " " #type}

// The virtual destructor takes slots 0 and 1; the operations follow without a gap, in this order.
void ExpectInOrderFromSlot2(const std::vector<Slot> &slots) {
	// The place in the list is the expectation: entry 0 must report slot 2, entry 1 slot 3 and so
	// on. One operation inserted or removed early in a class shifts each one after it, so many
	// lines fail together and the first name printed marks the spot. The checks do not stop at the
	// first mismatch.
	for (size_t i = 0; i < slots.size(); i++) {
		EXPECT_EQ(slots[i].slot, static_cast<int>(i) + 2) << slots[i].name;
	}
}

TEST(DeclSlotTest, ManagerOperations) {
	// The list has 62 entries, so the last must sit at 61 + 2 = 63. Reordering it to make a
	// failure go away would hide a break in the calls of the separately built module.
	ExpectInOrderFromSlot2({
	    SLOT(kaDeclManager, SetInsideLoad),
	    SLOT(kaDeclManager, GetInsideLoad),
	    SLOT(kaDeclManager, Init),
	    SLOT(kaDeclManager, Shutdown),
	    SLOT(kaDeclManager, Reload),
	    SLOT(kaDeclManager, BeginLevelLoad),
	    SLOT(kaDeclManager, EndLevelLoad),
	    SLOT(kaDeclManager, RegisterDeclType),
	    SLOT(kaDeclManager, StartLoadingDecls),
	    SLOT(kaDeclManager, FinishLoadingDecls),
	    SLOT(kaDeclManager, LoadDeclsFromFile),
	    SLOT(kaDeclManager, WriteDeclFile),
	    SLOT(kaDeclManager, FlushDecls),
	    SLOT(kaDeclManager, RegisterDeclFolderWrapper),
	    SLOT(kaDeclManager, RegisterDeclFolder),
	    SLOT(kaDeclManager, GetChecksum),
	    SLOT(kaDeclManager, GetNumDeclTypes),
	    SLOT(kaDeclManager, GetDeclNameFromType),
	    SLOT(kaDeclManager, GetDeclTypeFromName),
	    SLOT(kaDeclManager, FindType),
	    SLOT(kaDeclManager, FindDeclWithoutParsing),
	    SLOT(kaDeclManager, ReloadFile),
	    SLOT(kaDeclManager, GetNumDecls),
	    SLOT(kaDeclManager, DeclByIndex),
	    SLOT(kaDeclManager, ListType),
	    SLOT(kaDeclManager, PrintType),
	    SLOT(kaDeclManager, CreateNewDecl),
	    SLOT(kaDeclManager, RenameDecl),
	    SLOT(kaDeclManager, MediaPrint),
	    SLOT(kaDeclManager, WritePrecacheCommands),
	    SLOT(kaDeclManager, ParseGuides),
	    SLOT(kaDeclManager, ShutdownGuides),
	    SLOT(kaDeclManager, EvaluateGuide),
	    SLOT(kaDeclManager, EvaluateInlineGuide),
	    SLOT(kaDeclManager, FindMaterial),
	    SLOT(kaDeclManager, FindTable),
	    SLOT(kaDeclManager, FindSkin),
	    SLOT(kaDeclManager, FindSound),
	    SLOT(kaDeclManager, FindMaterialType),
	    SLOT(kaDeclManager, FindLipSync),
	    SLOT(kaDeclManager, FindPlayback),
	    SLOT(kaDeclManager, FindEffect),
	    SLOT(kaDeclManager, MaterialByIndex),
	    SLOT(kaDeclManager, TableByIndex),
	    SLOT(kaDeclManager, SkinByIndex),
	    SLOT(kaDeclManager, SoundByIndex),
	    SLOT(kaDeclManager, MaterialTypeByIndex),
	    SLOT(kaDeclManager, LipSyncByIndex),
	    SLOT(kaDeclManager, PlaybackByIndex),
	    SLOT(kaDeclManager, EffectByIndex),
	    SLOT(kaDeclManager, StartPlaybackRecord),
	    SLOT(kaDeclManager, SetPlaybackData),
	    SLOT(kaDeclManager, GetPlaybackData),
	    SLOT(kaDeclManager, FinishPlayback),
	    SLOT(kaDeclManager, GetNewName),
	    SLOT(kaDeclManager, GetDeclTypeName),
	    SLOT(kaDeclManager, ListDeclSummary),
	    SLOT(kaDeclManager, RemoveDeclFile),
	    SLOT(kaDeclManager, Validate),
	    SLOT(kaDeclManager, AllocateDecl),
	    SLOT(kaDeclManager, GetMaterialTypeArray),
	    SLOT(kaDeclManager, FreeMaterialTypeArray),
	});
	// The last one, counted from the top of the table, pins the table's length.
	EXPECT_EQ(SlotOf(&kaDeclManager::FreeMaterialTypeArray), 63);
}

TEST(DeclSlotTest, RecordOperations) {
	// There are 29 entries, ending at slot 30. Unlike kaDecl below, this class has one Parse, and
	// SetReferencedThisLevel comes before the text and parse operations. The two lists therefore
	// cannot be derived from each other, even where the names agree.
	ExpectInOrderFromSlot2({
	    SLOT(kaDeclBase, GetName),
	    SLOT(kaDeclBase, GetType),
	    SLOT(kaDeclBase, GetState),
	    SLOT(kaDeclBase, IsImplicit),
	    SLOT(kaDeclBase, IsValid),
	    SLOT(kaDeclBase, Invalidate),
	    SLOT(kaDeclBase, Reload),
	    SLOT(kaDeclBase, EnsureNotPurged),
	    SLOT(kaDeclBase, Index),
	    SLOT(kaDeclBase, GetLineNum),
	    SLOT(kaDeclBase, GetFileName),
	    SLOT(kaDeclBase, GetText),
	    SLOT(kaDeclBase, GetTextLength),
	    SLOT(kaDeclBase, GetCompressedLength),
	    SLOT(kaDeclBase, SetText),
	    SLOT(kaDeclBase, ReplaceSourceFileText),
	    SLOT(kaDeclBase, SourceFileChanged),
	    SLOT(kaDeclBase, MakeDefault),
	    SLOT(kaDeclBase, EverReferenced),
	    SLOT(kaDeclBase, SetReferencedThisLevel),
	    SLOT(kaDeclBase, SetDefaultText),
	    SLOT(kaDeclBase, DefaultDefinition),
	    SLOT(kaDeclBase, Parse),
	    SLOT(kaDeclBase, FreeData),
	    SLOT(kaDeclBase, Size),
	    SLOT(kaDeclBase, List),
	    SLOT(kaDeclBase, Print),
	    SLOT(kaDeclBase, RebuildTextSource),
	    SLOT(kaDeclBase, Validate),
	});
}

TEST(DeclSlotTest, DeclarationBaseOperationsAndLayout) {
	// Validate comes last, at slot 12, so the first operation added by a derived class gets slot
	// 13. The skin and table tests rely on this when they expect their own operation one after
	// Validate. The two overloads of Parse hold slots 4 and 5, the shorter one first.
	ExpectInOrderFromSlot2({
	    SLOT(kaDecl, SetDefaultText),
	    SLOT(kaDecl, DefaultDefinition),
	    SLOT_AS(kaDecl, Parse, bool (kaDecl::*)(const char *, int)),
	    SLOT_AS(kaDecl, Parse, bool (kaDecl::*)(const char *, int, bool)),
	    SLOT(kaDecl, FreeData),
	    SLOT(kaDecl, Size),
	    SLOT(kaDecl, List),
	    SLOT(kaDecl, Print),
	    SLOT(kaDecl, RebuildTextSource),
	    SLOT(kaDecl, SetReferencedThisLevel),
	    SLOT(kaDecl, Validate),
	});
	// Classes of the module add their fields right after the one field of the base.
	EXPECT_EQ(sizeof(kaDecl), 2 * sizeof(void *));
	// A real object is measured because offsetof is not guaranteed for a class with virtual
	// functions.
	kaDecl decl;
	// The difference is taken through char pointers to get bytes. The virtual table pointer fills
	// the first eight on a 64-bit platform, and the field follows directly.
	EXPECT_EQ(reinterpret_cast<char *>(&decl.base) - reinterpret_cast<char *>(&decl), 8);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
