#!/usr/bin/env python3
"""Expected AWS Signature Version 4 results from botocore, an implementation independent of ours,
for the case table of sigv4_test.cpp. Prints one JSON list of cases with their expected values.

header:  the Authorization header of a request signed in header form (host, X-Amz-Date, the
         session token and every header given are signed)
presign: the signature of the broker address (GET /mqtt, the four query parameters as given,
         host signed, SHA-256 of the empty payload), through botocore's canonical request
"""
import json
import sys

from botocore.auth import SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

HEADER_CASES = [
    # the published test suite's credentials and time
    dict(name="vanilla", method="GET", url="https://example.amazonaws.com/", headers={}, body="",
         key="AKIDEXAMPLE", secret="wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", token="", region="us-east-1",
         service="service", time="20150830T123600Z"),
    dict(name="query order", method="GET", url="https://example.amazonaws.com/?Param2=value2&Param1=value1",
         headers={}, body="", key="AKIDEXAMPLE", secret="wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", token="",
         region="us-east-1", service="service", time="20150830T123600Z"),
    dict(name="post with a form body", method="POST", url="https://example.amazonaws.com/",
         headers={"Content-Type": "application/x-www-form-urlencoded"}, body="Param1=value1",
         key="AKIDEXAMPLE", secret="wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", token="", region="us-east-1",
         service="service", time="20150830T123600Z"),
    dict(name="header value blanks", method="GET", url="https://example.amazonaws.com/",
         headers={"My-Header1": "  value1   value2  "}, body="", key="AKIDEXAMPLE",
         secret="wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", token="", region="us-east-1", service="service",
         time="20150830T123600Z"),
    # the device list as the service sends it, with a session token
    dict(name="device list", method="GET", url="https://cloud.lab.test/devices?type=vcore&withUserData=true",
         headers={"Content-Type": "application/json"}, body="", key="ASIALAB0000000000001",
         secret="lab/secret+key=0123456789abcdefghijklmn", token="FwoGZXIvYXdzE+session/token==",
         region="eu-west-1", service="execute-api", time="20261217T235959Z"),
    dict(name="device list on a port", method="GET", url="https://127.0.0.1:8443/devices?type=vcore&withUserData=true",
         headers={"Content-Type": "application/json"}, body="", key="ASIALAB0000000000002",
         secret="s", token="t", region="lab-east-1", service="execute-api", time="20000101T000000Z"),
]

PRESIGN_CASES = [
    dict(name="broker", host="broker.lab.test", key="ASIALAB0000000000001",
         secret="lab/secret+key=0123456789abcdefghijklmn", token="FwoGZXIvYXdzE+session/token==",
         region="eu-west-1", time="20261217T235959Z"),
    dict(name="broker on a port", host="localhost:8883", key="AKIDEXAMPLE",
         secret="wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", token="", region="us-east-1", time="20150830T123600Z"),
]


def sign(request, key, secret, token, region, service, time):
    signer = SigV4Auth(Credentials(key, secret, token or None), service, region)
    request.context["timestamp"] = time
    canonical = signer.canonical_request(request)
    return signer, signer.signature(signer.string_to_sign(request, canonical), request)


out = []
for c in HEADER_CASES:
    headers = dict(c["headers"])
    headers["X-Amz-Date"] = c["time"]
    if c["token"]:
        headers["X-Amz-Security-Token"] = c["token"]
    request = AWSRequest(method=c["method"], url=c["url"], headers=headers, data=c["body"].encode())
    signer, sig = sign(request, c["key"], c["secret"], c["token"], c["region"], c["service"], c["time"])
    signed = signer.signed_headers(signer.headers_to_sign(request))
    scope = "%s/%s/%s/aws4_request" % (c["time"][:8], c["region"], c["service"])
    c = dict(c, kind="header",
             authorization="AWS4-HMAC-SHA256 Credential=%s/%s, SignedHeaders=%s, Signature=%s" % (c["key"], scope, signed, sig))
    out.append(c)
for c in PRESIGN_CASES:
    scope = "%s/%s/iotdevicegateway/aws4_request" % (c["time"][:8], c["region"])
    from urllib.parse import quote
    query = "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=%s&X-Amz-Date=%s&X-Amz-SignedHeaders=host" % (
        quote(c["key"] + "/" + scope, safe="-_.~"), c["time"])
    request = AWSRequest(method="GET", url="https://%s/mqtt?%s" % (c["host"], query), headers={"host": c["host"]})
    _, sig = sign(request, c["key"], c["secret"], c["token"], c["region"], "iotdevicegateway", c["time"])
    out.append(dict(c, kind="presign", signature=sig))
json.dump(out, sys.stdout)
