// Boost.URL's compiled part, built once here for every program that links tv_boost_url: Debian
// ships the library's headers with Boost, but not a built library of it.
#include <boost/url/src.hpp>
