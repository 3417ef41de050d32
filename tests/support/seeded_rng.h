// A property test's random source, seeded with the run's GoogleTest seed: 0 unless
// --gtest_shuffle, so every run draws the same cases. A failure shows the seed, and
// --gtest_shuffle --gtest_random_seed=<seed> draws its cases again.
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <string>

#define ZORVA_SEEDED_RNG(rng)                                                    \
  const unsigned rng##_seed = ::testing::UnitTest::GetInstance()->random_seed(); \
  SCOPED_TRACE("seed " + std::to_string(rng##_seed));                            \
  std::mt19937 rng(rng##_seed)
