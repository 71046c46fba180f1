// Steps that run at once are told in order: a later step's messages wait
// for every earlier step to finish, and never come out when one does not.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/staged_progress.hpp"
#include "support/install_events.hpp"

namespace emberwick::launcher {
namespace {

using testing::RecordingSink;
using Strings = std::vector<std::string>;

TEST(StagedProgress, HoldsALaterStepsMessagesUntilEveryEarlierStepHasFinished) {
  RecordingSink sink;
  StagedProgress progress(sink, 4);
  progress.emit(2, LaunchStep::AssetIndex, "c1");
  progress.emit(1, LaunchStep::Libraries, "b1");
  progress.emit(0, LaunchStep::ClientJar, "a1");
  EXPECT_EQ(sink.progress_messages(), Strings{"a1"});
  progress.finish(2);  // done early: its messages still wait for step 1
  progress.emit(1, LaunchStep::Libraries, "b2");
  progress.finish(0);
  EXPECT_EQ(sink.progress_messages(), (Strings{"a1", "b1", "b2"}));
  progress.emit(3, LaunchStep::Assets, "d1");
  progress.finish(1);  // releases step 2's message, and step 3's, since 2 is done
  progress.emit(3, LaunchStep::Assets, "d2");
  EXPECT_EQ(sink.progress_messages(), (Strings{"a1", "b1", "b2", "c1", "d1", "d2"}));
}

TEST(StagedProgress, AStepThatNeverFinishesSilencesTheStepsAfterIt) {
  RecordingSink sink;
  StagedProgress progress(sink, 3);
  progress.emit(0, LaunchStep::ClientJar, "client");
  progress.emit(1, LaunchStep::Libraries, "libraries");
  progress.emit(2, LaunchStep::AssetIndex, "index");
  progress.finish(2);
  progress.finish(0);
  EXPECT_EQ(sink.progress_messages(), (Strings{"client", "libraries"}));
}

}  // namespace
}  // namespace emberwick::launcher
