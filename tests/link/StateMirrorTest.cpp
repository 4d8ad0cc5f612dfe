#include "link/StateMirror.h"

#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
const juce::Identifier followed ("FOLLOWED"), other ("OTHER");

/** Adds and removes a listener on a handle of the tree, over and over: what the editor's values
    and controls do to the state tree's root while they come and go. */
struct ComingAndGoingListener : public juce::ValueTree::Listener
{
    void churn (const juce::ValueTree& tree)
    {
        juce::ValueTree handle (tree);
        handle.addListener (this);
        handle.removeListener (this);
    }
};

// Workers publish to the tree while the message thread keeps adding and removing listeners on
// it. Every change arrives, and the thread sanitizer finds nothing: a worker never touches the
// tree's own list of listening handles.
TEST (StateMirror, PublishesFromWorkersWhileTheTreesListenersChange)
{
    juce::ValueTree state ("STATE");
    ORV::StateMirror mirror (state, { followed });
    ComingAndGoingListener listener;

    constexpr int workers = 2, changesEach = 200;
    std::atomic<int> done { 0 };
    std::vector<std::thread> threads;

    for (int w = 0; w < workers; ++w)
        threads.emplace_back ([&, w]
                              {
                                  for (int i = 0; i < changesEach; ++i)
                                  {
                                      mirror.publishProperty (w == 0 ? followed : other, i);
                                      mirror.appendChildToRoot (juce::ValueTree ("CHILD"));
                                  }

                                  done.fetch_add (1); });

    const auto allArrived = ORV::test::pumpUntil ([&]
                                                  {
                                                      listener.churn (state);
                                                      return done.load() == workers && state.getNumChildren() == workers * changesEach
                                                             && static_cast<int> (state[followed]) == changesEach - 1
                                                             && static_cast<int> (state[other]) == changesEach - 1; },
                                                  10000);

    for (auto& t : threads)
        t.join();

    EXPECT_TRUE (allArrived) << state.toXmlString();
    // The worker's own later reads see what it published while it was on its way.
    EXPECT_EQ (mirror.get (followed), juce::String (changesEach - 1));
}
} // namespace
