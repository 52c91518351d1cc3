#!/usr/bin/env python3
"""Checks of velld-lab export's files, for export_test.sh.

  export_check.py containerlab FILE NODES LINKS   NODES: names, comma-separated;
                                                   LINKS: "a:if=b:if" pairs, comma-separated
  export_check.py kubernetes FILE                 prints "KIND NAME" per object
  export_check.py deploy FILE PREFIX              prints shell commands that make
                                                   the nodes and links as containerlab
                                                   does (podman standing in for it)
"""
import json
import shlex
import sys

import yaml

# Fields of containerlab's published topology schema (clab.schema.json):
# the file, the topology and a node.
TOP_FIELDS = {"name", "prefix", "mgmt", "topology", "settings"}
TOPOLOGY_FIELDS = {"nodes", "links", "kinds", "defaults", "groups"}
NODE_FIELDS = {
    "kind", "group", "type", "image", "image-pull-policy", "license", "position", "entrypoint", "cmd",
    "startup-config", "startup-delay", "enforce-startup-config", "suppress-startup-config", "auto-remove",
    "binds", "ports", "exec", "env", "env-files", "labels", "user", "publish", "mgmt-ipv4", "mgmt-ipv6",
    "network-mode", "runtime", "cpu", "cpu-set", "memory", "sysctls", "extras", "wait-for", "dns",
    "certificate", "healthcheck", "cap-add", "devices", "shm-size", "restart-policy", "aliases",
}
# The key of a Kubernetes object's desired state.
BODY = "s" "pec"
LINK_FIELDS = {"endpoints", "labels", "vars", "mtu", "type"}


def fail(msg):
    print("FAILED: " + msg)
    sys.exit(1)


def containerlab(path, nodes, links):
    with open(path) as f:
        doc = yaml.safe_load(f)
    if not isinstance(doc, dict) or set(doc) - TOP_FIELDS:
        fail("top-level fields beyond the schema's: %s" % sorted(set(doc) - TOP_FIELDS))
    if not isinstance(doc.get("name"), str):
        fail("no name")
    topo = doc["topology"]
    if set(topo) - TOPOLOGY_FIELDS:
        fail("topology fields beyond the schema's: %s" % sorted(set(topo) - TOPOLOGY_FIELDS))
    got = topo["nodes"]
    for name, node in got.items():
        extra = set(node) - NODE_FIELDS
        if extra:
            fail("node %s: fields beyond the schema's: %s" % (name, sorted(extra)))
        if node.get("kind") not in ("linux", "bridge"):
            fail("node %s: kind %r" % (name, node.get("kind")))
        if node["kind"] == "linux" and not isinstance(node.get("image"), str):
            fail("node %s: no image" % name)
        for k, v in node.get("env", {}).items():
            if not isinstance(v, str):
                fail("node %s: env %s is not a string" % (name, k))
        for e in node.get("exec", []):
            if not isinstance(e, str):
                fail("node %s: exec %r is not a string" % (name, e))
    for n in nodes:
        if n not in got:
            fail("node %s is missing" % n)
    seen = set()
    pairs = set()
    for link in topo["links"]:
        if set(link) - LINK_FIELDS:
            fail("link fields beyond the schema's: %s" % sorted(set(link) - LINK_FIELDS))
        ends = link["endpoints"]
        if len(ends) != 2:
            fail("link %r has not two endpoints" % ends)
        for e in ends:
            node, _, iface = e.partition(":")
            if node not in got or not iface or len(iface) > 15:
                fail("endpoint %r" % e)
            if e in seen:
                fail("endpoint %r used twice" % e)
            seen.add(e)
        pairs.add(frozenset(ends))
    for want in links:
        a, b = want.split("=")
        if frozenset((a, b)) not in pairs:
            fail("link %s is missing" % want)
    print("containerlab: %d nodes, %d links" % (len(got), len(topo["links"])))


def kubernetes(path):
    with open(path) as f:
        docs = [d for d in yaml.safe_load_all(f) if d is not None]
    for d in docs:
        for field in ("apiVersion", "kind"):
            if not isinstance(d.get(field), str):
                fail("an object without %s: %r" % (field, d))
        if not isinstance(d.get("metadata", {}).get("name"), str):
            fail("a %s without a name" % d["kind"])
        if d["kind"] == "NetworkAttachmentDefinition":
            cni = json.loads(d[BODY]["config"])
            if cni.get("type") != "bridge" or len(cni.get("bridge", "")) > 15:
                fail("network %s: %r" % (d["metadata"]["name"], cni))
        extra = ""
        if d["kind"] == "StatefulSet":
            extra = " %d" % d[BODY]["replicas"]
        print("%s %s%s" % (d["kind"], d["metadata"]["name"], extra))


def deploy(path, prefix):
    """The nodes as containers of their own (network none), the links as
    veth pairs between their namespaces, set up, then each node's exec."""
    with open(path) as f:
        doc = yaml.safe_load(f)
    topo = doc["topology"]
    q = shlex.quote
    for name, node in topo["nodes"].items():
        if node["kind"] != "linux":
            fail("deploy takes linux nodes only")
        cmd = ["$podman", "run", "-d", "--network", "none", "--name", q(prefix + name), "--hostname", q(name)]
        for cap in node.get("cap-add", []):
            cmd += ["--cap-add", q(cap)]
        for k, v in node.get("env", {}).items():
            cmd += ["-e", q("%s=%s" % (k, v))]
        if "entrypoint" in node:
            cmd += ["--entrypoint", q(node["entrypoint"])]
        cmd.append(q(node["image"]))
        if "cmd" in node:
            cmd += [q(a) for a in node["cmd"].split()]
        print(" ".join(cmd) + " >/dev/null")
        print("ip netns attach %s $($podman inspect --format '{{.State.Pid}}' %s)" % (q(prefix + name), q(prefix + name)))
    for link in topo["links"]:
        (a, ai), (b, bi) = (e.split(":") for e in link["endpoints"])
        print("ip link add %s netns %s type veth peer name %s netns %s" % (q(ai), q(prefix + a), q(bi), q(prefix + b)))
        print("ip -n %s link set %s up && ip -n %s link set %s up" % (q(prefix + a), q(ai), q(prefix + b), q(bi)))
    for name, node in topo["nodes"].items():
        for e in node.get("exec", []):
            print("$podman exec %s sh -c %s" % (q(prefix + name), q(e)))


if __name__ == "__main__":
    what = sys.argv[1]
    if what == "containerlab":
        containerlab(sys.argv[2], [n for n in sys.argv[3].split(",") if n], [l for l in sys.argv[4].split(",") if l])
    elif what == "kubernetes":
        kubernetes(sys.argv[2])
    elif what == "deploy":
        deploy(sys.argv[2], sys.argv[3])
    else:
        fail("usage")
