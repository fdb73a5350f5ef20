/*
 * Resolves the URL's host at its effective port, then tries the addresses in the order the
 * resolver gave them, answering true at the first that connects.
 */
#include "src/probe.h"

#include "platform/core/tcp_connect.h"

namespace shell {

bool probe_reachability(const web::Url& url) {
  const auto& host = url.serialized_host();
  const auto port = web::url_port_or_default(url);
  if (!host || !port) return false;

  const auto addresses = platform::resolve_host(*host, *port);
  if (!addresses) return false;
  for (const platform::TcpAddress& address : *addresses) {
    if (platform::connect_with_timeout(address, kConnectTimeout)) return true;
  }
  return false;
}

}  // namespace shell
