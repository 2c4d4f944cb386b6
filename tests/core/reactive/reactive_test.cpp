/*
 * Exercises the reactive layer: Observable values, Derived values computed from other reads,
 * Reaction bodies that rerun when something they read changes, and the batch and untracked
 * wrappers. Each test builds a small graph, counts runs or records what a reaction saw, then
 * writes observables and checks those records. Together they fix the ordering rules: a reaction
 * runs once when constructed, writes inside batches are flushed only after the outermost batch, a
 * reaction depends only on what its latest run read, and a reaction that is disposed or destroyed
 * while queued does not run.
 */
#include "core/reactive/reactive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ballotra::reactive;

TEST(Observable, SetNotifiesOnlyWhenTheValueDiffers) {
    Observable<int> value(1);
    int runs = 0;
    int seen = 0;
    Reaction reaction([&] {
        seen = value.get();
        ++runs;
    });
    // The count is already 1 before any write, because constructing the Reaction runs its body
    // once, and that run is what subscribes it to value.
    EXPECT_EQ(runs, 1) << "a reaction runs once at registration";
    // Setting the value it already holds, 1, leaves runs at 1; only the change to 2 reruns the
    // body.
    value.set(1);
    EXPECT_EQ(runs, 1);
    value.set(2);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(seen, 2);
}

TEST(Observable, CollectionsAreComparedByValue) {
    Observable<std::vector<int>> list(std::vector<int>{1, 2});
    int runs = 0;
    Reaction reaction([&] {
        (void)list.get();
        ++runs;
    });
    // A new vector equal element by element to the stored one counts as no change, so runs stays
    // 1.
    list.set({1, 2});
    EXPECT_EQ(runs, 1);
    // Since auto deduces a plain vector, copy is a separate vector to edit; set then compares {1,
    // 2, 3} with {1, 2}, finds them different and reruns the reaction.
    auto copy = list.peek();
    copy.push_back(3);
    list.set(copy);
    EXPECT_EQ(runs, 2);
}

TEST(Batch, DependantsRunOnceAfterTheOutermostBatchWithoutGlitches) {
    Observable<int> first(1);
    Observable<int> second(10);
    std::vector<int> sums;
    Reaction reaction([&] { sums.push_back(first.get() + second.get()); });

    // Traced: first goes from 1 to 2, second from 10 to 20, then first from 2 to 3. The reaction
    // is expected to run once after the outer batch and see 3 + 20 = 23, never a middle state such
    // as 2 + 10 or 2 + 20.
    batch([&] {
        first.set(2);
        EXPECT_EQ(sums.size(), 1u) << "nothing runs inside a batch";
        batch([&] { second.set(20); });
        EXPECT_EQ(sums.size(), 1u) << "an inner batch does not flush";
        first.set(3);
    });
    ASSERT_EQ(sums.size(), 2u);
    EXPECT_EQ(sums.back(), 23) << "the reaction saw only the final values";
}

TEST(Batch, ReturnsTheValueOfItsFunction) {
    Observable<int> value(1);
    // batch hands back the lambda's result, 5 * 2 = 10, and peek already sees the value set inside
    // the same batch.
    const int result = batch([&] {
        value.set(5);
        return value.peek() * 2;
    });
    EXPECT_EQ(result, 10);
}

TEST(Derived, IsCachedAndRecomputedOnlyWhenAnInputChanged) {
    Observable<int> a(2);
    Observable<int> b(3);
    int computations = 0;
    Derived<int> product([&] {
        ++computations;
        return a.get() * b.get();
    });
    // The second get has to come from the cache, so computations stays 1 while neither a nor b has
    // changed.
    EXPECT_EQ(product.get(), 6);
    EXPECT_EQ(product.get(), 6);
    EXPECT_EQ(computations, 1);
    // After a becomes 4, the next get recomputes once: 4 * 3 = 12.
    a.set(4);
    EXPECT_EQ(product.get(), 12);
    EXPECT_EQ(computations, 2);
}

TEST(Derived, ReadInsideAReactionRerunsItOnlyWhenItsResultChanges) {
    Observable<int> value(3);
    Derived<bool> isOdd([&] { return value.get() % 2 == 1; });
    std::vector<bool> seen;
    Reaction reaction([&] { seen.push_back(isOdd.get()); });
    value.set(5); // still odd: the derived value did not change
    EXPECT_EQ(seen.size(), 1u);
    // 6 makes isOdd false, so the derived value changes and the reaction reruns and records false.
    value.set(6);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen.back());
}

TEST(Derived, DiamondDependencyRunsTheReactionOnce) {
    Observable<int> base(1);
    Derived<int> doubled([&] { return base.get() * 2; });
    Derived<int> tripled([&] { return base.get() * 3; });
    std::vector<int> sums;
    Reaction reaction([&] { sums.push_back(doubled.get() + tripled.get()); });
    // Base 1 gives 2 + 3 = 5 and base 2 gives 4 + 6 = 10. A list of exactly {5, 10} shows one
    // rerun per change, never with one derived value updated and the other stale, such as 4 + 3 =
    // 7.
    base.set(2);
    EXPECT_EQ(sums, (std::vector<int>{5, 10}));
}

TEST(Reaction, UntrackedReadsDoNotSubscribe) {
    Observable<int> tracked(1);
    Observable<int> quiet(1);
    int runs = 0;
    int lastQuiet = 0;
    Reaction reaction([&] {
        (void)tracked.get();
        // untracked still returns quiet's current value but adds no dependency. Setting quiet
        // alone therefore leaves runs at 1, while the later rerun caused by tracked picks up
        // quiet's new value, 2.
        lastQuiet = untracked([&] { return quiet.get(); });
        ++runs;
    });
    quiet.set(2);
    EXPECT_EQ(runs, 1);
    tracked.set(2);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(lastQuiet, 2);
}

TEST(Reaction, FollowsOnlyWhatItReadLastTime) {
    Observable<bool> useLeft(true);
    Observable<int> left(1);
    Observable<int> right(1);
    int runs = 0;
    Reaction reaction([&] {
        ++runs;
        if (useLeft.get()) {
            (void)left.get();
        } else {
            (void)right.get();
        }
    });
    right.set(2);
    EXPECT_EQ(runs, 1) << "right was not read";
    // With useLeft false, the rerun reads right instead of left, so left leaves the dependency set
    // and right joins it.
    useLeft.set(false);
    EXPECT_EQ(runs, 2);
    left.set(5);
    EXPECT_EQ(runs, 2) << "left is no longer read";
    right.set(3);
    EXPECT_EQ(runs, 3);
}

TEST(Reaction, DisposedInsideItsOwnRunNeverRunsAgain) {
    Observable<int> value(0);
    int runs = 0;
    std::unique_ptr<Reaction> reaction;
    // The lambda captures the unique_ptr by reference. During the first run, inside make_unique
    // and before the assignment, reaction is still null, so the check skips dispose.
    reaction = std::make_unique<Reaction>([&] {
        ++runs;
        if (value.get() == 1 && reaction) {
            reaction->dispose();
        }
    });
    // The second run sees value 1 and disposes the reaction from inside its own body; later writes
    // leave runs at 2.
    value.set(1);
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(reaction->isDisposed());
    value.set(2);
    EXPECT_EQ(runs, 2);
}

TEST(Reaction, DisposingAnotherQueuedReactionSkipsIt) {
    Observable<int> value(0);
    int secondRuns = 0;
    std::unique_ptr<Reaction> second;
    Reaction first([&] {
        if (value.get() == 1 && second) {
            second->dispose();
        }
    });
    second = std::make_unique<Reaction>([&] {
        (void)value.get();
        ++secondRuns;
    });
    // Both reactions read value, and first was registered earlier. The single run of second, the
    // one at registration, shows that first ran first and disposed second while second was still
    // queued.
    value.set(1);
    EXPECT_EQ(secondRuns, 1);
}

TEST(Reaction, DestroyedWhileQueuedIsSkipped) {
    Observable<int> value(0);
    int secondRuns = 0;
    std::unique_ptr<Reaction> second;
    Reaction first([&] {
        if (value.get() == 1) {
            // Resetting the unique_ptr destroys second while it waits in the queue; the test
            // expects the flush to skip it.
            second.reset();
        }
    });
    second = std::make_unique<Reaction>([&] {
        (void)value.get();
        ++secondRuns;
    });
    value.set(1); // both are queued; first runs first and destroys second
    EXPECT_EQ(secondRuns, 1);
    EXPECT_EQ(second, nullptr);
}

TEST(Reaction, WritingAnotherObservableRunsItsDependantsInTheSameFlush) {
    Observable<int> source(1);
    Observable<int> mirror(0);
    std::vector<int> mirrored;
    // copier's write to mirror during a flush is expected to queue watcher and run it before
    // source.set returns, so mirrored already holds 20 on the next line.
    Reaction copier([&] { mirror.set(source.get() * 10); });
    Reaction watcher([&] { mirrored.push_back(mirror.get()); });
    EXPECT_EQ(mirrored, (std::vector<int>{10}));
    source.set(2);
    EXPECT_EQ(mirrored, (std::vector<int>{10, 20}));
}

TEST(Reaction, DestroyingAnObservableItReadDoesNotCrash) {
    auto value = std::make_unique<Observable<int>>(1);
    Observable<int> other(1);
    int runs = 0;
    Reaction reaction([&] {
        ++runs;
        if (value) {
            (void)value->get();
        }
        (void)other.get();
    });
    // value is destroyed while the reaction still depends on it. The rerun caused by other then
    // sees a null pointer and reads only other, so runs becomes 2.
    value.reset();
    other.set(2);
    EXPECT_EQ(runs, 2);
}
