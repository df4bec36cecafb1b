#pragma once

// The remastered HUD: a retained document (".rui") authored for a legacy HUD GUI, fed every frame
// from that GUI's state, named events, ammunition changes and audio peaks, then drawn in its place.
// The same class draws the essential HUD (the air meter) over a stock HUD.

class kaUserInterfaceLocal;

class kaRemasteredHud {
public:
	struct Impl;

	explicit kaRemasteredHud(const char *document);
	~kaRemasteredHud();
	kaRemasteredHud(const kaRemasteredHud &) = delete;
	kaRemasteredHud &operator=(const kaRemasteredHud &) = delete;

	// The remastered document of a legacy HUD GUI, or null.
	static const char *DocumentFor(const char *path);
	// The air document drawn over the stock draw of a legacy HUD GUI, or null.
	static const char *AirDocumentFor(const char *path);
	// "ui_retained" is on and "ui_hudLayout" is not Classic.
	static bool Enabled();
	// The multiplayer document drew its chat less than a second ago, so the chat window keeps its
	// own presentation hidden.
	static bool PresentsChat();

	bool Failed() const;
	const char *Document() const;
	// Loads the document ahead of the first draw.
	void Preload(const char *source);
	// Feeds and draws the document; true when it reported a successful draw.
	bool Draw(const kaUserInterfaceLocal &legacy, int time);
	void ForwardState(const char *key, const char *value);
	void ForwardDelete(const char *key);
	void ForwardEvent(const char *name);
	// The GUI survived a level load: the next draw forwards the whole state again.
	void Rejoin();
	void ProfileUnseen(double ms);

	Impl &Internals() { return *impl; }

private:
	Impl *impl;
};
