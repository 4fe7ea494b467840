/*
 * Implements the exception classes declared in the header, one macro call for each, giving the
 * class, its base and its name text. The base is named in both files, so a change of parent must
 * be made in both.
 */
#include "webdav/PVException.h"

OV_IMPLEMENT_EXCEPTION(PVException, ::ov::OVException, "PVException")
OV_IMPLEMENT_EXCEPTION(PVAuthenticationException, ::ov::OVInvalidCredentialsException,
                       "PVAuthenticationException")
OV_IMPLEMENT_EXCEPTION(PVNetworkException, ::ov::OVNetworkException, "PVNetworkException")
OV_IMPLEMENT_EXCEPTION(PVCertificateRefusedException, ::PVNetworkException,
                       "PVCertificateRefusedException")
OV_IMPLEMENT_EXCEPTION(PVTimeoutException, ::ov::OVTimeoutException, "PVTimeoutException")
OV_IMPLEMENT_EXCEPTION(PVPreconditionFailedException, ::PVException,
                       "PVPreconditionFailedException")
OV_IMPLEMENT_EXCEPTION(PVNotFoundException, ::PVException, "PVNotFoundException")
