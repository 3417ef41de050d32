// Option pictures: the picture name of an option value, option-set keys, the pictures the
// application ships, one preparation per set (ready even when the manifest fails or the screen
// part is gone), the part that waits for a set, and reveals of which only the newest acts after
// the frame it asked for.
#include "ui/composites/context_option_images.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/async/ui.h"
#include "core/error.h"
#include "support/ui/ui_harness.h"
#include "support/value_printing.h"
#include "ui/composites/context_option_images_internal.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/paint/image_loader.h"

namespace zorva::ui::composites::general {
namespace context_option_images_test {

using testing::UiHarness;

// Builds a vector. Value::list makes the other kind of sequence, and an option set has to give the
// same key from either.
Value list(std::initializer_list<Value> items) { return Value::vector(items); }

TEST(OptionImageKey, KeepsLowerCaseLettersAndDigitsOfTheLastPiece) {
  struct Case {
    Value option;
    std::string key;
  };
  // The last piece is what follows the last slash: "location/Dark-Forest" leaves "Dark-Forest",
  // which becomes "darkforest" once lowered and stripped of the hyphen. "<b>Bold</b>" is cut the
  // same way to "b>" and so gives "b". An accented letter is dropped, not replaced by its plain
  // form. When nothing is left, as with "a/" or "---", the name is "unspecified".
  const Case cases[] = {
      {Value(), "unspecified"},
      {Value(""), "unspecified"},
      {Value(":"), "unspecified"},
      {Value("---"), "unspecified"},
      {Value("a/"), "unspecified"},
      {Value("  \t"), "unspecified"},
      {Value::keyword("location/Dark-Forest"), "darkforest"},
      {Value::keyword("Swamp"), "swamp"},
      {Value("Campfire"), "campfire"},
      {Value("Tavern Brawl"), "tavernbrawl"},
      {Value("Room 101"), "room101"},
      {Value("a/b/Cave"), "cave"},
      {Value("::Odd"), "odd"},
      {Value("Caf\u00e9 Noir"), "cafnoir"},
      {Value("<b>Bold</b>"), "b"},
  };
  for (const Case& c : cases) EXPECT_EQ(option_to_image_key(c.option), c.key) << to_edn(c.option);
  EXPECT_EQ(context_option_to_image_asset(Value("Swamp")), "assets/images/swamp.png");
}

TEST(OptionSetKey, IsTheSortedDistinctPaths) {
  const Value expected = list({"assets/images/cave.png", "assets/images/swamp.png"});
  // "Cave" and "cave" lead to the same path and count once, and sorting makes the order of the
  // options irrelevant. That lets the key stand for the set.
  EXPECT_EQ(context_option_image_key(list({"Swamp", "Cave", "cave"})), expected);
  EXPECT_EQ(context_option_image_key(list({"Cave", "Swamp"})), expected);
  EXPECT_EQ(context_option_image_key(Value::list({"Swamp", Value::keyword("mood/CAVE")})), expected);
  // No options give an empty vector, not nil.
  EXPECT_EQ(context_option_image_key(Value()), Value::vector({}));
  EXPECT_EQ(context_option_image_key(list({})), Value::vector({}));
}

TEST(AssetIndex, KeepsOnlyShippedPathsInKeyOrder) {
  // The index takes in every path it is given, the font included. What to prepare is decided by
  // looking up the wanted paths, so a.png falls out below because it is not in the index.
  const Value index = manifest_asset_names({"assets/images/cave.png", "assets/images/swamp.png", "assets/fonts/x.ttf"});
  EXPECT_EQ(index.count(), 3u);
  EXPECT_EQ(context_option_assets_to_prepare(
                index, list({"assets/images/a.png", "assets/images/cave.png", "assets/images/swamp.png"})),
            list({"assets/images/cave.png", "assets/images/swamp.png"}));
}

// Every option the application offers by itself has its picture packed.
TEST(AssetIndex, ShipsThePicturesOfTheBuiltInOptions) {
  // Uses the real manifest of the application, so an option added without its picture has to be
  // caught here by adding its name.
  const Value index = manifest_asset_names(paint::asset_manifest());
  const char* const names[] = {// default moods and location
                               "Casual", "Fighting", "Action", "Ominous", "Whimsical", "Lamenting", "Unspecified",
                               // the pictures the tiles frame by hand
                               "temple", "countryside", "void", "city", "ocean", "manor", "shadow", "campfire",
                               "desert", "mountain", "swamp", "shop", "forest", "tundra", "tavern", "volcano",
                               // the built-in catalog's moods, locations and preset scenes
                               "Calm", "Tense", "Joyful", "Eerie", "Dungeon", "Tavern Evening", "Forest Path",
                               "Dungeon Crawl", "City Market"};
  // Names take the same route as options on screen: "Tavern Evening" is looked up as
  // assets/images/tavernevening.png.
  for (const char* name : names) EXPECT_TRUE(index.contains(Value(context_option_to_image_asset(Value(name))))) << name;
}

// --- preparation ---------------------------------------------------------------------------------

class OptionImages : public ::testing::Test {
 protected:
  // The cells outlive a single test, so they are emptied both before and after. Otherwise a set
  // prepared in one test would already be ready in the next. Something is mounted here as well,
  // because shown_part() needs a root node.
  OptionImages() {
    internal::cells() = internal::OptionImageCells{};
    h.mount(colored_box(QColor(0, 0, 0)));
  }
  ~OptionImages() override { internal::cells() = internal::OptionImageCells{}; }

  // Bound to the node that is the root at the time of the call. Mounting a different part later
  // makes such a context a gone one.
  ScreenContext shown_part() { return ScreenContext(*h.surface().root_node()); }
  // Work completes only while the loop is pumped, so waiting has to drive it. The limit turns a
  // completion that never comes into a failed check after 60 seconds.
  template <class T>
  T await(const async::Future<T>& f) {
    EXPECT_TRUE(h.loop().pump_until([&] { return f.is_ready(); }, std::chrono::seconds(60)));
    return f.get();
  }
  // Pictures decoded by the loader for `path` at the preparation's size.
  bool decoded(const char* path) {
    // The request has to repeat the side and the fit used by the preparation, since the loader is
    // asked for a picture at a given size and not just for a path.
    const int side = kOptionPictureSide;
    return loader->get({path, QSize(side, side), paint::Fit::cover, {}}) != nullptr;
  }

  UiHarness h{{200, 100}};
  std::shared_ptr<paint::ImageLoader> loader = std::make_shared<paint::ImageLoader>();
  // Declared last because it needs the loader above it. Members are destroyed in reverse, so the
  // slot is given back before the loader and the harness go.
  SlotScope<std::shared_ptr<paint::ImageLoader>> loader_scope{paint::image_loader_slot(), loader};
};

TEST_F(OptionImages, OneSetIsPreparedOnceAndPreloadsOnlyShippedPictures) {
  // Four options make three paths, as "Swamp" and "swamp" fold into one. The path for "No Scene"
  // is not shipped, which leaves two pictures to decode.
  const Value options = list({"Swamp", "Forest", "swamp", "No Scene"});
  EXPECT_FALSE(is_context_option_images_ready(options));
  const async::Future<bool> first = ensure_context_option_images(shown_part(), options);
  // Another order and no duplicate, yet the same key. It is asked for before the first preparation
  // has been awaited, so it has to join that one.
  const async::Future<bool> same = ensure_context_option_images(shown_part(), list({"Forest", "No Scene", "Swamp"}));
  EXPECT_EQ(internal::cells().prepare_futures.size(), 1u) << "equal option-set keys share one preparation";
  EXPECT_TRUE(await(first));
  EXPECT_TRUE(await(same));
  EXPECT_TRUE(is_context_option_images_ready(options));
  EXPECT_EQ(loader->decodes(), 2u) << "the picture the application lacks is never requested";
  EXPECT_TRUE(decoded("assets/images/swamp.png"));
  EXPECT_TRUE(decoded("assets/images/forest.png"));

  // Ready stays ready: the same set later starts nothing.
  const async::Future<bool> later = ensure_context_option_images(shown_part(), options);
  // Checked without pumping the loop: a set already prepared answers at once.
  EXPECT_TRUE(later.is_ready());
  EXPECT_EQ(loader->decodes(), 2u);
}

TEST_F(OptionImages, APictureThatFailsToDecodeHoldsNothingBack) {
  // Listed as shipped, but there is no such picture to decode.
  SlotScope<AssetManifest> listed(asset_manifest_slot(), [] {
    // broken.png passes the check against the manifest and so does reach the loader, unlike a
    // picture that is not listed.
    return std::vector<QString>{"assets/images/swamp.png", "assets/images/broken.png"};
  });
  const Value options = list({"Swamp", "Broken"});
  EXPECT_TRUE(await(ensure_context_option_images(shown_part(), options)));
  EXPECT_TRUE(is_context_option_images_ready(options));
  // The failed attempt counts as well: one for swamp.png and one for broken.png.
  EXPECT_EQ(loader->decodes(), 2u);
  EXPECT_TRUE(decoded("assets/images/swamp.png"));
  EXPECT_TRUE(loader->failed(
      {"assets/images/broken.png", QSize(kOptionPictureSide, kOptionPictureSide), paint::Fit::cover, {}}));
}

TEST(OptionImagesOnADenseScreen, ArePreloadedForItsPixelRatioUpToThePicturesOwnSize) {
  // Without the fixture, as the harness needs a pixel ratio of 2. The test therefore empties the
  // shared cells itself, here and at the end.
  internal::cells() = internal::OptionImageCells{};
  UiHarness h({200, 100}, 2);
  auto loader = std::make_shared<paint::ImageLoader>();
  SlotScope<std::shared_ptr<paint::ImageLoader>> scope(paint::image_loader_slot(), loader);
  h.mount(colored_box(QColor(0, 0, 0)));
  const async::Future<bool> done =
      ensure_context_option_images(ScreenContext(*h.surface().root_node()), list({"Ocean"}));
  ASSERT_TRUE(h.loop().pump_until([&] { return done.is_ready(); }, std::chrono::seconds(60)));
  // The size asked for is 256 × 2 = 512, and the lookup has to use that number although the
  // decoded frame is smaller.
  const auto picture = loader->get({"assets/images/ocean.png", QSize(512, 512), paint::Fit::cover, {}});
  ASSERT_NE(picture, nullptr) << "256 logical pixels at a ratio of 2";
  // The picture has 384 pixels a side, so decoding stops there and does not enlarge it to 512.
  EXPECT_EQ(picture->frames.front().size(), QSize(384, 384)) << "never beyond the picture itself";
  internal::cells() = internal::OptionImageCells{};
}

TEST_F(OptionImages, AnEmptyListIsReadyAtOnceAndRecordsNothing) {
  for (const Value& empty : {Value(), list({})}) {
    EXPECT_TRUE(is_context_option_images_ready(empty));
    const async::Future<bool> f = ensure_context_option_images(shown_part(), empty);
    // Ready without the loop being pumped, for nil as for an empty vector.
    ASSERT_TRUE(f.is_ready());
    EXPECT_TRUE(f.get());
  }
  EXPECT_TRUE(internal::cells().prepare_futures.empty());
  EXPECT_FALSE(internal::cells().index_future.has_value()) << "not even the manifest is read";
}

TEST_F(OptionImages, AFailingManifestOrAGonePartStillMarksTheSetReady) {
  int reads = 0;
  {
    // The failing manifest is in place only within this block. The checks after it therefore rely
    // on what was recorded, not on the slot.
    SlotScope<AssetManifest> failing(asset_manifest_slot(), [&]() -> std::vector<QString> {
      ++reads;
      throw Error("no manifest");
    });
    EXPECT_TRUE(await(ensure_context_option_images(shown_part(), list({"Swamp"}))));
    // A second set needs its own preparation but reuses the failed index, so the manifest is read
    // once for both.
    EXPECT_TRUE(await(ensure_context_option_images(shown_part(), list({"Forest"}))));
  }
  EXPECT_EQ(reads, 1) << "the failed index is kept for the run";
  EXPECT_TRUE(is_context_option_images_ready(list({"Swamp"})));
  EXPECT_TRUE(is_context_option_images_ready(list({"Forest"})));
  // Without an index no path is known to be shipped, so the sets become ready with no picture
  // requested.
  EXPECT_EQ(loader->decodes(), 0u);

  // Starts over, as "Swamp" is already marked ready by the first half and would prove nothing
  // about the gone part.
  internal::cells() = internal::OptionImageCells{};
  // Taken before the next mount. The new root has another key, so it replaces the node this
  // context points to instead of updating it.
  const ScreenContext gone = shown_part();
  h.mount(colored_box(QColor(1, 1, 1)).with_key(Value("another part")));
  ASSERT_FALSE(gone.shown());
  EXPECT_TRUE(await(ensure_context_option_images(gone, list({"Swamp"}))));
  EXPECT_TRUE(is_context_option_images_ready(list({"Swamp"})));
  EXPECT_EQ(loader->decodes(), 0u) << "nothing is pre-loaded for a part no longer shown";
}

TEST_F(OptionImages, TheWaitingPartTakesNoSpaceUntilItsSetIsReady) {
  int builds = 0;
  // Counts its calls, which shows that the builder is left alone while the pictures are missing.
  auto tile = [&] {
    ++builds;
    return sized_box(40, 30, colored_box(QColor(200, 0, 0)));
  };
  const Value options = list({"Tavern", "City"});
  h.mount(with_context_option_images(shown_part(), options, tile));
  EXPECT_EQ(builds, 0);
  EXPECT_EQ(h.find("decorated-box"_kw), nullptr);
  h.loop().pump_until([&] { return is_context_option_images_ready(options); }, std::chrono::seconds(60));
  // Pumping only makes the set ready. The mounted part needs frames to rebuild with the tile.
  h.step(2);
  EXPECT_EQ(builds, 1);
  // The middle of the 40 × 30 tile, so the tile is really painted and not merely present in the
  // tree.
  EXPECT_EQ(h.pixel({20, 15}), QColor(200, 0, 0));

  // Once ready, the builder's part comes back at once, without a waiting part.
  const Element direct = with_context_option_images(shown_part(), options, tile);
  EXPECT_EQ(builds, 2);
  // The kind is that of the tile's own outer box, so nothing has been wrapped around it.
  EXPECT_EQ(direct.kind_name(), "sized-box"_kw);
}

TEST_F(OptionImages, OfTwoRevealsOnlyTheLaterActsAfterTheFrameItAskedFor) {
  // Reveals ask for their frame through this slot. Pointing it at the harness surface lets step()
  // decide when that frame is drawn.
  SlotScope<app::async_ui::FrameScheduler*> frames(app::async_ui::frame_scheduler_slot(), &h.surface());
  std::vector<std::string> acted;
  // Each action keeps its own copy of the name but shares the record, so the record shows who
  // acted and in what order.
  auto act = [&](std::string who) {
    return [&acted, who] {
      acted.push_back(who);
      return Value(who);
    };
  };
  const Value options = list({"Desert", "Ocean"});
  // Both wait for the same set, so they become due together, and only being the newer one
  // separates B from A.
  const async::Future<Value> a = reveal_context_choice(shown_part(), options, act("A"));
  const async::Future<Value> b = reveal_context_choice(shown_part(), options, act("B"));
  // Both futures complete ahead of the frame, so a ready future does not mean that the action has
  // run.
  h.loop().pump_until([&] { return a.is_ready() && b.is_ready(); }, std::chrono::seconds(60));
  EXPECT_TRUE(acted.empty()) << "nothing acts before a frame is drawn";
  EXPECT_TRUE(h.surface().frame_scheduled()) << "the newest reveal asks for its frame";
  h.step();
  EXPECT_EQ(acted, std::vector<std::string>{"B"});
  // Further frames show that A does not act late and that B does not act twice.
  h.step(5);
  EXPECT_EQ(acted, std::vector<std::string>{"B"});
}

TEST_F(OptionImages, ARevealOfAReadySetActsDuringTheCallAndCancelsWaitingOnes) {
  SlotScope<app::async_ui::FrameScheduler*> frames(app::async_ui::frame_scheduler_slot(), &h.surface());
  std::vector<std::string> acted;
  const Value ready = list({"Void"});
  // Prepared in advance, so the reveal of this set below has nothing to wait for.
  await(ensure_context_option_images(shown_part(), ready));
  // Its set is not prepared yet, so it is still waiting when the next reveal overtakes it.
  const async::Future<Value> waiting =
      reveal_context_choice(shown_part(), list({"Manor"}), [&] { return acted.push_back("waiting"), Value(); });
  const async::Future<Value> now =
      reveal_context_choice(shown_part(), ready, [&] { return acted.push_back("now"), Value(42); });
  // No pumping and no frame in between: the action ran inside the call, and its result of 42 is
  // the value of the future.
  ASSERT_TRUE(now.is_ready());
  EXPECT_EQ(now.get(), Value(42));
  EXPECT_EQ(acted, std::vector<std::string>{"now"});
  // The overtaken reveal still completes, so code waiting on its future is not left hanging. Its
  // action is skipped even though its pictures are prepared by then.
  h.loop().pump_until([&] { return waiting.is_ready(); }, std::chrono::seconds(60));
  h.step(5);
  EXPECT_EQ(acted, std::vector<std::string>{"now"});
}

}  // namespace context_option_images_test
}  // namespace zorva::ui::composites::general
