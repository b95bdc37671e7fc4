#include "host/live/live_socket_url.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/grammar/alnum_chars.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/url.hpp>

namespace uvy::host {
namespace {

// The bytes application/x-www-form-urlencoded leaves as they are; a space becomes "+".
constexpr auto kFormChars =
    boost::urls::grammar::alnum_chars + boost::urls::grammar::lut_chars("*-._");

}  // namespace

std::string live_socket_url(boost::urls::url_view base, std::string_view access_token) {
  boost::urls::url url(base);
  url.set_scheme_id(base.scheme_id() == boost::urls::scheme::https ? boost::urls::scheme::wss
                                                                   : boost::urls::scheme::ws);
  url.set_encoded_path("/v1/live");
  url.remove_fragment();
  boost::urls::encoding_opts form;
  form.space_as_plus = true;
  url.set_encoded_query("token=" + boost::urls::encode(access_token, kFormChars, form));
  return std::string(url.buffer());
}

}  // namespace uvy::host
