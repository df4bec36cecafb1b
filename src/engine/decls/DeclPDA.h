/*
 * Declares the PDA and its three item types, each a declaration filled from text. The two-argument
 * Parse of each type forwards to the three-argument one, so there is a single reader per type, and
 * the inline getters then hand out the stored strings. A PDA refers to its items by declaration
 * name rather than by pointer, so an item is found only when it is asked for by index.
 */
#pragma once

#include <cstddef>

#include "engine/decls/DeclManager.h"
#include "lib/strings/Str.h"
#include "lib/containers/StrList.h"

class kaDeclEmail;
class kaDeclVideo;
class kaDeclAudio;

// The in-game personal data assistants and the items they hold. The game module calls these by
// slot and reads the PDA's lists during play, adding items and taking the added ones away again
// through constant pointers: the lists and the security text are mutable for that.
class kaDeclPDA : public kaDecl {
public:
	kaDeclPDA();

	const char *DefaultDefinition() const override;
	bool Parse(const char *source, const int length) override { return Parse(source, length, false); }
	bool Parse(const char *source, const int length, bool noCaching) override;
	void FreeData() override;
	size_t Size() const override;
	void List() const override;
	void Print() const override;

	// Because calls come by slot, a virtual inserted, removed or moved here shifts the ones after
	// it.
	virtual void AddVideo(const char *itemName, bool unique) const;
	virtual void AddAudio(const char *itemName, bool unique) const;
	virtual void AddEmail(const char *itemName, bool unique) const;
	virtual void RemoveAddedEmailsAndVideos() const;
	// The counts include items added in play, and valid indexes run from 0 to one less than the
	// count.
	virtual int GetNumVideos() const;
	virtual int GetNumAudios() const;
	virtual int GetNumEmails() const;
	virtual const kaDeclVideo *GetVideoByIndex(int index) const;
	virtual const kaDeclAudio *GetAudioByIndex(int index) const;
	virtual const kaDeclEmail *GetEmailByIndex(int index) const;
	virtual void SetSecurity(const char *text) const;

	// The text set by the name keyword, which is separate from the declaration's own name in
	// GetName.
	const char *GetPdaName() const { return name.c_str(); }
	const char *GetFullName() const { return fullName.c_str(); }
	const char *GetIcon() const { return icon.c_str(); }
	const char *GetID() const { return id.c_str(); }
	const char *GetPost() const { return post.c_str(); }
	const char *GetTitle() const { return title.c_str(); }
	const char *GetSecurity() const { return security.c_str(); }

private:
	// Each list holds names from the text first, then those added in play; taking the added ones
	// away depends on that order.
	mutable kaStrList videos;
	mutable kaStrList audios;
	mutable kaStrList emails;
	kaStr name;
	kaStr fullName;
	kaStr icon;
	kaStr id;
	kaStr post;
	kaStr title;
	mutable kaStr security;
	// The number of leading entries in emails and videos that came from parsed text; both are 0
	// after FreeData. There is no such count for audios.
	int parsedEmailCount;
	int parsedVideoCount;
};

class kaDeclEmail : public kaDecl {
public:
	const char *DefaultDefinition() const override;
	bool Parse(const char *source, const int length) override { return Parse(source, length, false); }
	bool Parse(const char *source, const int length, bool noCaching) override;
	// Fields a later text leaves out keep what an earlier one set.
	void FreeData() override {}
	size_t Size() const override;
	void List() const override;
	void Print() const override;

	const char *GetBody() const { return text.c_str(); }
	const char *GetSubject() const { return subject.c_str(); }
	const char *GetDate() const { return date.c_str(); }
	const char *GetTo() const { return to.c_str(); }
	const char *GetFrom() const { return from.c_str(); }
	const char *GetImage() const { return image.c_str(); }

private:
	// Joined from the pieces of the text section and emptied at the start of each parse, while the
	// other fields are only overwritten.
	kaStr text;
	kaStr subject;
	kaStr date;
	kaStr to;
	kaStr from;
	kaStr image;
};

class kaDeclVideo : public kaDecl {
public:
	const char *DefaultDefinition() const override;
	bool Parse(const char *source, const int length) override { return Parse(source, length, false); }
	bool Parse(const char *source, const int length, bool noCaching) override;
	// As with emails, a field keeps its value until a later text sets it again.
	void FreeData() override {}
	size_t Size() const override;
	void List() const override;
	void Print() const override;

	const char *GetPreview() const { return preview.c_str(); }
	const char *GetVideo() const { return video.c_str(); }
	const char *GetVideoName() const { return name.c_str(); }
	const char *GetInfo() const { return info.c_str(); }
	const char *GetAudio() const { return audio.c_str(); }

private:
	kaStr preview;
	// Used as a material name: Parse looks it up as soon as it is read, as it does audio with a
	// sound.
	kaStr video;
	kaStr name;
	kaStr info;
	kaStr audio;
};

class kaDeclAudio : public kaDecl {
public:
	const char *DefaultDefinition() const override;
	bool Parse(const char *source, const int length) override { return Parse(source, length, false); }
	bool Parse(const char *source, const int length, bool noCaching) override;
	void FreeData() override {}
	size_t Size() const override;
	void List() const override;
	void Print() const override;

	const char *GetAudio() const { return audio.c_str(); }
	const char *GetAudioName() const { return name.c_str(); }
	const char *GetInfo() const { return info.c_str(); }
	const char *GetPreview() const { return preview.c_str(); }

private:
	// Used as a sound name, which Parse looks up on reading it.
	kaStr audio;
	kaStr name;
	kaStr info;
	kaStr preview;
};
