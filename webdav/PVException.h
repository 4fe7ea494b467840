#pragma once

#include "runtime/base/OVException.h"

// The errors of the server protocol clients. Each derives from the runtime class a
// caller would catch for the same failure, so a handler for either class sees it;
// `message` always names the most derived class. The codes belong to the thrower
// (the WebDAV client passes neon's request result, or 0).

// Any failed server request that has no more specific class.
OV_DECLARE_EXCEPTION(OV_API, PVException, ::ov::OVException)
// The server refused the credentials: stop and ask the user for new ones.
OV_DECLARE_EXCEPTION(OV_API, PVAuthenticationException, ::ov::OVInvalidCredentialsException)
// The server could not be reached or the connection broke.
OV_DECLARE_EXCEPTION(OV_API, PVNetworkException, ::ov::OVNetworkException)
// The server presented a certificate that neither a system root nor the user vouches
// for (for this host): the connection was given up before anything was asked. It says
// nothing about the resource; the sync waits for the user's answer.
OV_DECLARE_EXCEPTION(OV_API, PVCertificateRefusedException, ::PVNetworkException)
// A request took too long; lets callers catch a time-out from any source by one type.
OV_DECLARE_EXCEPTION(OV_API, PVTimeoutException, ::ov::OVTimeoutException)
// A conditional request found another version on the server than the one it named
// (412 Precondition Failed): someone else changed the resource meanwhile.
OV_DECLARE_EXCEPTION(OV_API, PVPreconditionFailedException, ::PVException)
// The request named a resource the server does not hold (404): it was deleted or moved
// away. Unlike a time-out, this is the server's answer about the resource.
OV_DECLARE_EXCEPTION(OV_API, PVNotFoundException, ::PVException)
