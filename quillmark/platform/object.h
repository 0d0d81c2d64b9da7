// Objects, facets, identity and failures: the component model that the add-in,
// the host and the database share.
//
// Every platform object derives (virtually) from Object. One host or database
// object offers several facets by deriving from several interface classes; a
// holder of one facet asks for another with facet<T>() (which fails with a
// description) or tests for it with offers<T>(). "Nothing" is an empty
// pointer. Identity ("the very object") compares most-derived objects.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace quillmark::platform {

class Object {
 public:
  virtual ~Object();
};

template <class T>
using Ptr = std::shared_ptr<T>;

// A failure of a platform call or of the run time, with the description that
// the error reports show. Number is 0 unless a routine raises a numbered error
// (such as the version switch's 0x80040001); Source names the raising routine.
class PlatformError : public std::runtime_error {
 public:
  explicit PlatformError(const std::string& description, std::uint32_t number = 0,
                         std::string source = {});
  const std::string& Description() const { return description_; }
  std::uint32_t Number() const { return number_; }
  const std::string& Source() const { return source_; }

 private:
  std::string description_;
  std::uint32_t number_;
  std::string source_;
};

// The description of whatever failure is in flight (PlatformError, any
// std::exception, or an unknown one).
std::string DescribeException(std::exception_ptr error);

// Thrown when a call is made through nothing (an empty reference).
[[noreturn]] void ThrowNothing(const char* facet_name);
[[noreturn]] void ThrowMissingFacet(const char* facet_name);

// Each interface names itself for the failure descriptions of facet<T>().
#define QM_FACET(Name) \
  static constexpr const char* kFacetName = #Name

// The facet T of p; fails when p is nothing or does not offer T.
template <class T, class U>
Ptr<T> facet(const Ptr<U>& p) {
  if (!p) ThrowNothing(T::kFacetName);
  if (auto q = std::dynamic_pointer_cast<T>(p)) return q;
  ThrowMissingFacet(T::kFacetName);
}

// The facet T of p, or nothing when p is nothing or does not offer T.
template <class T, class U>
Ptr<T> facet_or_nothing(const Ptr<U>& p) {
  return std::dynamic_pointer_cast<T>(p);
}

// Whether p is something and offers the facet T.
template <class T, class U>
bool offers(const Ptr<U>& p) {
  return static_cast<bool>(std::dynamic_pointer_cast<T>(p));
}

// Calls through nothing fail with a description instead of crashing.
template <class T>
const Ptr<T>& Must(const Ptr<T>& p) {
  if (!p) ThrowNothing(T::kFacetName);
  return p;
}

// Whether a and b are the very same object, whatever facet each is held by.
// Two nothings are the same; nothing and something are not.
template <class A, class B>
bool SameObject(const Ptr<A>& a, const Ptr<B>& b) {
  if (!a || !b) return !a && !b;
  return dynamic_cast<const void*>(a.get()) == dynamic_cast<const void*>(b.get());
}

}  // namespace quillmark::platform
