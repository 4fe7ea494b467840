"""Test certificates made at start-up with the `openssl` command.

One test CA signs the "good" certificate (valid for 127.0.0.1 and localhost) and the
"expired", "notyetvalid", "wronghost" and "expired-wronghost" variants; "selfsigned"
is signed by its own key, and so is "selfsigned-other", another certificate for the same
host (a server whose certificate was replaced); "chain" is a certificate like "good" whose file holds the CA
after it, so the server presents the whole chain. Every file lands in the folder given to `make`.
"""

import os
import subprocess

VARIANTS = ["good", "selfsigned", "expired", "notyetvalid", "wronghost", "expired-wronghost",
            "chain", "selfsigned-other"]

_HOST_SAN = "DNS:localhost,IP:127.0.0.1"
_OTHER_SAN = "DNS:wrong.example.test"

# variant -> (subject CN, subjectAltName, start, end); None dates mean "valid now".
_SIGNED = {
    "good": ("127.0.0.1", _HOST_SAN, None, None),
    "expired": ("127.0.0.1", _HOST_SAN, "20200101000000Z", "20210101000000Z"),
    "notyetvalid": ("127.0.0.1", _HOST_SAN, "20900101000000Z", "20910101000000Z"),
    "wronghost": ("wrong.example.test", _OTHER_SAN, None, None),
    "expired-wronghost": ("wrong.example.test", _OTHER_SAN, "20200101000000Z", "20210101000000Z"),
    "chain": ("127.0.0.1", _HOST_SAN, None, None),
}

_KEY = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]


def _run(args, cwd):
    subprocess.run(["openssl"] + args, cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def _ca_config(folder):
    os.makedirs(os.path.join(folder, "issued"), exist_ok=True)
    open(os.path.join(folder, "index.txt"), "w").close()
    with open(os.path.join(folder, "serial"), "w") as f:
        f.write("1000\n")
    sections = []
    for variant, (_, san, _, _) in _SIGNED.items():
        sections.append("[ ext_%s ]\nbasicConstraints = CA:FALSE\n"
                        "keyUsage = digitalSignature, keyEncipherment\n"
                        "extendedKeyUsage = serverAuth\nsubjectAltName = %s\n" % (variant, san))
    path = os.path.join(folder, "ca.cnf")
    with open(path, "w") as f:
        f.write("[ ca ]\ndefault_ca = test_ca\n[ test_ca ]\n"
                "database = %s\nnew_certs_dir = %s\nserial = %s\n"
                "default_md = sha256\npolicy = any\nunique_subject = no\n"
                "copy_extensions = none\ndefault_days = 365\n[ any ]\ncommonName = supplied\n"
                % (os.path.join(folder, "index.txt"), os.path.join(folder, "issued"),
                   os.path.join(folder, "serial")))
        f.write("\n".join(sections))
    return path


def make(folder, variants):
    """Makes the CA and the asked variants in `folder`. Returns {"ca": path,
    "certs": {variant: (cert path, key path)}}."""
    os.makedirs(folder, exist_ok=True)
    ca_pem = os.path.join(folder, "ca.pem")
    ca_key = os.path.join(folder, "ca.key")
    _run(["req", "-x509"] + _KEY + ["-keyout", ca_key, "-out", ca_pem, "-days", "3650",
          "-subj", "/CN=Parvel Test CA",
          "-addext", "basicConstraints=critical,CA:TRUE",
          "-addext", "keyUsage=critical,keyCertSign,cRLSign"], folder)
    config = _ca_config(folder)
    certs = {}
    for variant in variants:
        cert = os.path.join(folder, variant + ".pem")
        key = os.path.join(folder, variant + ".key")
        if variant in ("selfsigned", "selfsigned-other"):
            _run(["req", "-x509"] + _KEY + ["-keyout", key, "-out", cert, "-days", "365",
                  "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=" + _HOST_SAN], folder)
        else:
            cn, _, start, end = _SIGNED[variant]
            csr = os.path.join(folder, variant + ".csr")
            _run(["req", "-new"] + _KEY + ["-keyout", key, "-out", csr, "-subj", "/CN=" + cn],
                 folder)
            dates = []
            if start:
                dates = ["-startdate", start, "-enddate", end]
            _run(["ca", "-batch", "-notext", "-config", config, "-cert", ca_pem,
                  "-keyfile", ca_key, "-in", csr, "-out", cert, "-extensions", "ext_" + variant]
                 + dates, folder)
            if variant == "chain":
                with open(cert, "a") as out, open(ca_pem) as ca:
                    out.write(ca.read())
        certs[variant] = (cert, key)
    return {"ca": ca_pem, "certs": certs}
