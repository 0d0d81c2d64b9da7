/*
 * Builds the failures the platform raises and turns a caught one back into text: the two Throw
 * helpers compose a description naming the facet asked for, and DescribeException recovers it
 * later.
 */
#include "quillmark/platform/object.h"

namespace quillmark::platform {

Object::~Object() = default;

PlatformError::PlatformError(const std::string& description, std::uint32_t number,
                             std::string source)
    : std::runtime_error(description),
      description_(description),
      number_(number),
      source_(std::move(source)) {}

std::string DescribeException(std::exception_ptr error) {
  try {
    // An empty error is not rethrown, so the result is an empty string.
    if (error) std::rethrow_exception(error);
  } catch (const PlatformError& e) {
    return e.Description();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown failure";
  }
  return {};
}

void ThrowNothing(const char* facet_name) {
  throw PlatformError(std::string("Object variable not set (no ") + facet_name + ")");
}

void ThrowMissingFacet(const char* facet_name) {
  throw PlatformError(std::string("The object does not offer the ") + facet_name + " facet");
}

}  // namespace quillmark::platform
