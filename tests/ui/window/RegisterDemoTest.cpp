// A window's registers in a demo stream: written and read back whole, and a damaged list leaves
// the registers a window holds as they were.

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "support/DemoFileFixture.h"

#include "engine/common/Exception.h"
#include "engine/save/DemoFile.h"
#include "lib/dict/Dict.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/window/Window.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class RegisterDemoTest : public DemoFileFixture {
protected:
	RegisterDemoTest() : DemoFileFixture("registerdemo") {}
	void Write(const char *path, const std::function<void(kaDemoFile &)> &body) {
		kaDemoFile demo;
		ASSERT_TRUE(demo.OpenForWriting(path));
		body(demo);
		ASSERT_TRUE(demo.CloseWithTrailer(kaDict()));
	}
	kaUserInterfaceLocal gui;
};

TEST_F(RegisterDemoTest, RoundTripAndDamagedListsChangeNothing) {
	kaWindow w(nullptr, &gui);
	w.regList.AddReg("rect", kaRegister::RECTANGLE, kaVec4(1, 2, 3, 4), &w, &w.rect);
	w.regList.AddReg("visible", kaRegister::BOOL, kaVec4(1, 0, 0, 0), &w, &w.visible);
	w.regList[1]->enabled = true;
	Write("demos/regs.demo", [&](kaDemoFile &demo) { w.regList.WriteToDemoFile(&demo); });

	kaRegisterList back;
	{
		kaDemoFile demo;
		ASSERT_TRUE(demo.OpenForReading("demos/regs.demo", false, true));
		back.ReadFromDemoFile(&demo);
	}
	ASSERT_EQ(back.Num(), 2);
	for (int i = 0; i < 2; i++) {
		EXPECT_EQ(back[i]->name, w.regList[i]->name);
		EXPECT_EQ(back[i]->type, w.regList[i]->type);
		EXPECT_EQ(back[i]->regCount, w.regList[i]->regCount);
		EXPECT_EQ(back[i]->enabled, w.regList[i]->enabled);
		for (int j = 0; j < 4; j++) {
			EXPECT_EQ(back[i]->regs[j], w.regList[i]->regs[j]);
		}
	}
	EXPECT_EQ(back.FindReg("VISIBLE"), back[1]) << "the names are found again";

	// A count that lies and a type out of range: an error, and the list read before stays.
	const std::function<void(kaDemoFile &)> damaged[] = {
		[](kaDemoFile &demo) { demo.WriteInt(1 << 30); },
		[](kaDemoFile &demo) {
			demo.WriteInt(1);
			demo.WriteBool(true);
			demo.WriteShort(12);
			demo.WriteInt(1);
		},
		[](kaDemoFile &demo) {
			demo.WriteInt(2);
			demo.WriteBool(false);
			demo.WriteShort(1);
			demo.WriteInt(1);
		},
	};
	for (const auto &body : damaged) {
		Write("demos/bad.demo", body);
		kaDemoFile demo;
		ASSERT_TRUE(demo.OpenForReading("demos/bad.demo", false, true));
		EXPECT_THROW(back.ReadFromDemoFile(&demo), kaException);
		EXPECT_EQ(back.Num(), 2);
		EXPECT_EQ(back.FindReg("rect"), back[0]);
	}
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
