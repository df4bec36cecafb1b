/*
 * Reads the brace-bodied texts of PDAs, emails, videos and audio logs into string fields, and
 * manages the lists of items a PDA holds. FieldOf maps each keyword to the member it sets, and
 * FinishBody rejects a body in which the lexer met an error. A PDA stores its items by name and
 * looks one up in the declaration manager each time it is asked for by index. Parsing records how
 * many emails and videos the text named, so that those added in play can later be cut off the end.
 */
#include "engine/decls/DeclPDA.h"

#include <initializer_list>

#include "engine/decls/DeclManagerLocal.h"
#include "engine/common/Common.h"
#include "lib/text/Lexer.h"
#include "lib/text/Token.h"

namespace {

// The items' texts are shown to the player, so their strings take escapes such as a line break.
const int DECL_ITEM_LEXER_FLAGS = DECL_LEXER_FLAGS & ~LEXER_NO_STRING_ESCAPES;

// Pairs a keyword with the address of the member it sets. The list of pairs is a temporary, but
// the address handed back points into the declaration and outlives it.
struct Keyword {
	const char *keyword;
	kaStr *field;
};

// The field a keyword token sets, or null for a token the body does not know.
kaStr *FieldOf(const kaToken &token, std::initializer_list<Keyword> keywords) {
	for (const Keyword &k : keywords) {
		if (token.Icmp(k.keyword) == 0) {
			return k.field;
		}
	}
	return nullptr;
}

size_t HeapOf(std::initializer_list<const kaStr *> texts) {
	size_t total = 0;
	for (const kaStr *text : texts) {
		total += text->HeapAllocated();
	}
	return total;
}

// The end of every parse of these types: an error the lexer met fails the whole text.
bool FinishBody(kaLexer &src, const char *typeLabel, const kaDecl &decl) {
	// The read loops stop both at a closing brace and when no token is left, so only the lexer's
	// error state decides here whether the text is accepted.
	if (src.HadError()) {
		src.Warning("%s decl '%s' had a parse error", typeLabel, decl.GetName());
		return false;
	}
	return true;
}

void PrintImplementMe() {
	common->Printf("Implement me\n");
}

const kaDecl *DeclPDA_FindReferencedDecl(declType_t type, const char *itemName) {
	return declManager->FindType(type, itemName, true, false);
}

void DeclPDA_AddRuntimeReferencedDecl(kaStrList &list, declType_t type, const char *itemName, bool unique,
                                      const char *label) {
	const kaStr itemText(itemName != nullptr ? itemName : "");
	// The duplicate test comes before the lookup, so a repeated name prints nothing. Without
	// unique, the same name may be listed twice.
	if (unique && list.Find(itemText) != nullptr) {
		return;
	}
	if (declManager->FindType(type, itemText.c_str(), false, false) == nullptr) {
		common->Printf("%s %s not found\n", label, itemText.c_str());
		return;
	}
	list.Append(itemText);
}

// The cast is unchecked, so T and type have to name the same kind of item. With three entries,
// indexes 0 to 2 are looked up and 3 gives null; an index in range can still give null when the
// stored name finds no declaration.
template<class T>
const T *ItemByIndex(const kaStrList &list, declType_t type, int index) {
	if (index < 0 || index >= list.Num()) {
		return nullptr;
	}
	return static_cast<const T *>(declManager->FindType(type, list[index].c_str(), false, false));
}

} // namespace

/*
==============================================================
	kaDeclPDA
==============================================================
*/

kaDeclPDA::kaDeclPDA() : videos(16), audios(16), emails(16), parsedEmailCount(0), parsedVideoCount(0) {}

const char *kaDeclPDA::DefaultDefinition() const {
	return "{\n\tname  \"default pda\"\n}";
}

// Appends to the lists without emptying them, so FreeData has to run before the same object is
// parsed again, or the old items stay in front and count as parsed too.
bool kaDeclPDA::Parse(const char *source, const int length, bool /*noCaching*/) {
	kaLexer src;
	DeclStartBody(src, *this, source, length, DECL_LEXER_FLAGS);

	kaToken token;
	kaToken value;
	while (src.ReadToken(&token) && token != "}") {
		kaStrList *list = nullptr;
		declType_t itemType = MAX_DECL_TYPES;
		if (token.Icmp("pda_email") == 0) {
			list = &emails;
			itemType = DECL_EMAIL;
		} else if (token.Icmp("pda_audio") == 0) {
			list = &audios;
			itemType = DECL_AUDIO;
		} else if (token.Icmp("pda_video") == 0) {
			list = &videos;
			itemType = DECL_VIDEO;
		}
		kaStr *field = FieldOf(token, {{"name", &name},
		                               {"fullname", &fullName},
		                               {"icon", &icon},
		                               {"id", &id},
		                               {"post", &post},
		                               {"title", &title},
		                               {"security", &security}});
		// Only the unknown token itself is skipped; what follows it is read as a keyword in its
		// turn. In "foo name Bob", foo is dropped and name still gets Bob.
		if (list == nullptr && field == nullptr) {
			continue;
		}
		if (!src.ReadToken(&value)) {
			break;
		}
		if (list != nullptr) {
			list->Append(value);
			DeclPDA_FindReferencedDecl(itemType, value.c_str());
		} else {
			*field = value;
		}
	}

	if (!FinishBody(src, "PDA", *this)) {
		return false;
	}
	// Taken only once the whole body is accepted. Later additions go behind these counts: three
	// parsed emails and two added ones make five entries, of which RemoveAddedEmailsAndVideos
	// keeps 0 to 2.
	parsedEmailCount = emails.Num();
	parsedVideoCount = videos.Num();
	return true;
}

// The counts have to be reset with the lists: a count of three left over an empty list would let
// the next three added items pass for parsed ones. The text fields are not cleared, so a keyword
// that a later text omits keeps its earlier value.
void kaDeclPDA::FreeData() {
	videos.Clear();
	audios.Clear();
	emails.Clear();
	parsedEmailCount = 0;
	parsedVideoCount = 0;
}

size_t kaDeclPDA::Size() const {
	const size_t slots = static_cast<size_t>(videos.NumAllocated()) + static_cast<size_t>(audios.NumAllocated()) +
	                     static_cast<size_t>(emails.NumAllocated());
	return sizeof(*this) + HeapOf({&name, &fullName, &icon, &id, &post, &title, &security}) + slots * sizeof(kaStr);
}

void kaDeclPDA::List() const {
	PrintImplementMe();
}

void kaDeclPDA::Print() const {
	PrintImplementMe();
}

void kaDeclPDA::AddVideo(const char *itemName, bool unique) const {
	DeclPDA_AddRuntimeReferencedDecl(videos, DECL_VIDEO, itemName, unique, "Video");
}

// Audio logs have no parsed count, so one added here stays until FreeData empties the list.
void kaDeclPDA::AddAudio(const char *itemName, bool unique) const {
	DeclPDA_AddRuntimeReferencedDecl(audios, DECL_AUDIO, itemName, unique, "Audio log");
}

void kaDeclPDA::AddEmail(const char *itemName, bool unique) const {
	DeclPDA_AddRuntimeReferencedDecl(emails, DECL_EMAIL, itemName, unique, "Email");
}

void kaDeclPDA::RemoveAddedEmailsAndVideos() const {
	// The storage stays: the same items are usually added again on the next visit.
	const int keptEmails = parsedEmailCount > 0 ? parsedEmailCount : 0;
	const int keptVideos = parsedVideoCount > 0 ? parsedVideoCount : 0;
	// SetNum is called only to shrink; a list with nothing added is left alone.
	if (emails.Num() > keptEmails) {
		emails.SetNum(keptEmails);
	}
	if (videos.Num() > keptVideos) {
		videos.SetNum(keptVideos);
	}
}

int kaDeclPDA::GetNumVideos() const {
	return videos.Num();
}

int kaDeclPDA::GetNumAudios() const {
	return audios.Num();
}

int kaDeclPDA::GetNumEmails() const {
	return emails.Num();
}

const kaDeclVideo *kaDeclPDA::GetVideoByIndex(int index) const {
	return ItemByIndex<kaDeclVideo>(videos, DECL_VIDEO, index);
}

const kaDeclAudio *kaDeclPDA::GetAudioByIndex(int index) const {
	return ItemByIndex<kaDeclAudio>(audios, DECL_AUDIO, index);
}

const kaDeclEmail *kaDeclPDA::GetEmailByIndex(int index) const {
	return ItemByIndex<kaDeclEmail>(emails, DECL_EMAIL, index);
}

// Null is stored as empty text. The value stays until it is set again or a parsed text has a
// security keyword; RemoveAddedEmailsAndVideos does not restore it.
void kaDeclPDA::SetSecurity(const char *text) const {
	security = text != nullptr ? text : "";
}

/*
==============================================================
	kaDeclEmail
==============================================================
*/

const char *kaDeclEmail::DefaultDefinition() const {
	return "{\n\t{\n\t\tto\t5Mail recipient\n\t\tsubject\t5Nothing\n\t\tfrom\t5No one\n\t}\n}";
}

bool kaDeclEmail::Parse(const char *source, const int length, bool /*noCaching*/) {
	kaLexer src;
	DeclStartBody(src, *this, source, length, DECL_ITEM_LEXER_FLAGS);
	// The body text is built by appending, unlike the other fields, so it must start empty or a
	// second parse would add to the first.
	text = "";

	kaToken token;
	kaToken value;
	while (src.ReadToken(&token) && token != "}") {
		if (token.Icmp("text") == 0) {
			// The text section needs a brace of its own, and a missing one fails the declaration
			// at once, without reaching FinishBody.
			if (!src.ReadToken(&value) || value != "{") {
				src.Warning("Email decl '%s' had a parse error", GetName());
				return false;
			}
			// Quoted lines join as they are; line breaks come from the escapes inside them.
			while (src.ReadToken(&value) && value != "}") {
				text += value;
			}
			// The inner loop has consumed the section's closing brace, so that brace does not end
			// the outer loop.
			continue;
		}
		kaStr *field = FieldOf(token, {{"subject", &subject},
		                               {"date", &date},
		                               {"to", &to},
		                               {"from", &from},
		                               {"image", &image}});
		if (field == nullptr) {
			continue;
		}
		if (!src.ReadToken(&value)) {
			break;
		}
		*field = value;
	}
	return FinishBody(src, "Email", *this);
}

size_t kaDeclEmail::Size() const {
	return sizeof(*this) + HeapOf({&text, &subject, &date, &to, &from, &image});
}

void kaDeclEmail::List() const {
	PrintImplementMe();
}

void kaDeclEmail::Print() const {
	PrintImplementMe();
}

/*
==============================================================
	kaDeclVideo
==============================================================
*/

const char *kaDeclVideo::DefaultDefinition() const {
	return "{\n\t{\n\t\tname\t5Default Video\n\t}\n}";
}

bool kaDeclVideo::Parse(const char *source, const int length, bool /*noCaching*/) {
	kaLexer src;
	DeclStartBody(src, *this, source, length, DECL_ITEM_LEXER_FLAGS);

	kaToken token;
	kaToken value;
	while (src.ReadToken(&token) && token != "}") {
		kaStr *field = FieldOf(token, {{"preview", &preview},
		                               {"video", &video},
		                               {"name", &name},
		                               {"info", &info},
		                               {"audio", &audio}});
		if (field == nullptr) {
			continue;
		}
		if (!src.ReadToken(&value)) {
			break;
		}
		*field = value;
		// Comparing addresses tells which member was just set without testing the keyword again.
		// The material or sound is looked up while the declaration is being parsed, and the result
		// is dropped.
		if (field == &video) {
			declManager->FindMaterial(value.c_str(), true);
		} else if (field == &audio) {
			declManager->FindSound(value.c_str(), true);
		}
	}
	return FinishBody(src, "Video", *this);
}

// A string member added to the class belongs in this list as well as in Parse's keywords, or its
// heap use goes uncounted.
size_t kaDeclVideo::Size() const {
	return sizeof(*this) + HeapOf({&preview, &video, &name, &info, &audio});
}

void kaDeclVideo::List() const {
	PrintImplementMe();
}

void kaDeclVideo::Print() const {
	PrintImplementMe();
}

/*
==============================================================
	kaDeclAudio
==============================================================
*/

const char *kaDeclAudio::DefaultDefinition() const {
	return "{\n\t{\n\t\tname\t5Default Audio\n\t}\n}";
}

bool kaDeclAudio::Parse(const char *source, const int length, bool /*noCaching*/) {
	kaLexer src;
	DeclStartBody(src, *this, source, length, DECL_ITEM_LEXER_FLAGS);

	kaToken token;
	kaToken value;
	while (src.ReadToken(&token) && token != "}") {
		kaStr *field = FieldOf(token, {{"audio", &audio}, {"name", &name}, {"info", &info}, {"preview", &preview}});
		if (field == nullptr) {
			continue;
		}
		if (!src.ReadToken(&value)) {
			break;
		}
		*field = value;
		// Only the sound is looked up here; the preview is kept as plain text.
		if (field == &audio) {
			declManager->FindSound(value.c_str(), true);
		}
	}
	return FinishBody(src, "Audio", *this);
}

size_t kaDeclAudio::Size() const {
	return sizeof(*this) + HeapOf({&audio, &name, &info, &preview});
}

void kaDeclAudio::List() const {
	PrintImplementMe();
}

void kaDeclAudio::Print() const {
	PrintImplementMe();
}
