#pragma once
// Expecting the JSON library's exceptions exactly: the id and the whole
// message, including the "[json.exception.<kind>.<id>] " prefix.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace qorv::testing {

inline std::string jsonErrorKind(int id) {
  switch (id / 100) {
    case 1:
      return "parse_error";
    case 2:
      return "invalid_iterator";
    case 3:
      return "type_error";
    case 4:
      return "out_of_range";
    default:
      return "other_error";
  }
}

// A document that must fail to read: the patch that spoils a good one
// (applied as a merge patch), and the exception, as expectJsonError takes it.
struct JsonErrorCase {
  const char* name;
  nlohmann::json patch;
  int id;
  std::string message;
};

// Runs `action`, which must throw the JSON library's exception `id` whose
// message after the prefix is `message`.
template <typename Action>
void expectJsonError(Action&& action, int id, const std::string& message,
                     const std::string& context = "") {
  try {
    action();
    ADD_FAILURE() << context << ": no exception, expected " << message;
  } catch (const nlohmann::json::exception& e) {
    EXPECT_EQ(e.id, id) << context;
    EXPECT_EQ(std::string(e.what()),
              "[json.exception." + jsonErrorKind(id) + "." + std::to_string(id) + "] " + message)
        << context;
  }
}

}  // namespace qorv::testing
