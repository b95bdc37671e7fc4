#include "app/config/serve.hpp"

#include <utility>

namespace uvy::app::config {

std::string_view mime_type_of(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},   {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},     {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},    {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},    {".webp", "image/webp"},       {".ico", "image/x-icon"},
      {".woff2", "font/woff2"}, {".woff", "font/woff"},        {".ttf", "font/ttf"},
      {".txt", "text/plain"},   {".wasm", "application/wasm"},
  };
  for (const auto& [extension, type] : kTypes) {
    if (path.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

std::expected<ServedAsset, ServeError> serve_embedded(const EmbeddedAssets& assets,
                                                      const ContentPolicy& policy,
                                                      const PolicyHosts& hosts,
                                                      std::string_view request_path,
                                                      const runtime::RandomSource& random) {
  std::string path(request_path.substr(0, request_path.find_first_of("?#")));
  if (path.empty() || path == "/") path = kFallbackPage;
  if (path.front() != '/') path.insert(path.begin(), '/');
  auto body = assets.lookup(path);
  if (!body) {
    path = kFallbackPage;
    body = assets.lookup(path);
    if (!body) return std::unexpected(ServeError::NotFound);
  }
  auto hashes = assets.page_hashes(path);
  // Nonce placeholders live in pages; other files go out as they are, under the same header.
  bool page = path.ends_with(".html");
  auto applied =
      apply_policy(policy, hosts, page ? std::move(*body) : std::string(), hashes, random);
  if (!applied) return std::unexpected(ServeError::RandomUnavailable);
  ServedAsset out;
  out.mime_type = std::string(mime_type_of(path));
  out.body = page ? std::move(applied->body) : std::move(*body);
  out.content_security_policy = std::move(applied->content_security_policy);
  out.path = std::move(path);
  return out;
}

shell::bridge::PageServer embedded_page_server(std::shared_ptr<const EmbeddedAssets> assets,
                                               ContentPolicy policy, runtime::RandomSource random) {
  return [assets = std::move(assets), policy = std::move(policy), random = std::move(random)](
             std::string_view path,
             std::string_view host) -> std::optional<shell::bridge::PageAnswer> {
    const PolicyHosts hosts{std::string(host), std::string(host)};
    auto served = serve_embedded(*assets, policy, hosts, path, random);
    if (!served) return std::nullopt;
    return shell::bridge::PageAnswer{std::move(served->body), std::move(served->mime_type),
                                     std::move(served->content_security_policy)};
  };
}

}  // namespace uvy::app::config
