#!/usr/bin/python3
"""A real Prometheus (Debian's) scrapes the program's /metrics every second,
and its query API answers with the weight and the counters."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.parse
import urllib.request

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import station  # noqa: E402
from station import Station, free_port, stop_process, wait_until  # noqa: E402

PROMETHEUS = "/usr/bin/prometheus"
station.require("KIVORA_PROGRAM", "KIVORA_SIM", PROMETHEUS)

CONFIG = """\
global:
  scrape_interval: 1s
  evaluation_interval: 1s
scrape_configs:
  - job_name: kivora
    scrape_interval: 1s
    scrape_timeout: 1s
    static_configs:
      - targets: ['127.0.0.1:%d']
"""


class Prometheus:
    def __init__(self, target_port):
        self.dir = tempfile.mkdtemp(prefix="kivora-prometheus-")
        config = os.path.join(self.dir, "prometheus.yml")
        with open(config, "w") as f:
            f.write(CONFIG % target_port)
        self.url = "http://127.0.0.1:%d" % free_port()
        self._log = open(os.path.join(self.dir, "prometheus.log"), "wb")
        self.process = subprocess.Popen(
            [PROMETHEUS, "--config.file=" + config,
             "--storage.tsdb.path=" + os.path.join(self.dir, "data"),
             "--web.listen-address=" + self.url[len("http://"):]],
            cwd=self.dir, stdout=self._log, stderr=subprocess.STDOUT)
        wait_until(self._ready, "Prometheus to be ready", timeout=60, interval=0.2)

    def _ready(self):
        if self.process.poll() is not None:
            raise AssertionError("prometheus exited: " + self.log())
        try:
            with urllib.request.urlopen(self.url + "/-/ready", timeout=2) as r:
                return r.status == 200
        except OSError:
            return False

    def log(self):
        with open(os.path.join(self.dir, "prometheus.log"), "rb") as f:
            return f.read().decode("utf-8", "replace")[-3000:]

    def api(self, path, **query):
        url = self.url + path + "?" + urllib.parse.urlencode(query)
        with urllib.request.urlopen(url, timeout=10) as r:
            body = json.load(r)
        assert body["status"] == "success", body
        return body["data"]

    def query(self, expression):
        """The instant vector's samples: [(labels, value)]."""
        return [(s["metric"], float(s["value"][1]))
                for s in self.api("/api/v1/query", query=expression)["result"]]

    def value(self, expression):
        """The one sample's value, or None while there is none."""
        samples = self.query(expression)
        return samples[0][1] if len(samples) == 1 else None

    def close(self):
        stop_process(self.process)
        self._log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class PrometheusTest(unittest.TestCase):
    def setUp(self):
        self.station = Station(name="scale_m")
        self.addCleanup(self.station.close)
        self.station.start_sim("--load", "3.5", "--seed", "11")
        self.station.start_program()
        self.prometheus = Prometheus(self.station.port)
        self.addCleanup(self.prometheus.close)

    def wait_for(self, expression, condition, what):
        return wait_until(lambda: condition(self.prometheus.value(expression)),
                          "%s (%s); Prometheus said:\n%s" % (what, expression, self.prometheus.log()),
                          timeout=60, interval=0.5)

    def test_scraped_weight_and_counters(self):
        self.wait_for('up{job="kivora"}', lambda v: v == 1, "the program scraped")
        target = self.prometheus.api("/api/v1/targets")["activeTargets"][0]
        self.assertEqual(target["lastError"], "", "Prometheus takes the text as it is")

        self.wait_for("kivora_weight_kilograms", lambda v: v is not None and abs(v - 3.5) < 0.01,
                      "the weight")
        (labels, _), = self.prometheus.query("kivora_weight_kilograms")
        self.assertEqual(labels["scale"], "scale_m")
        self.assertEqual(self.prometheus.value("kivora_connected"), 1)
        self.wait_for("kivora_stable", lambda v: v == 1, "stable")
        age = self.prometheus.value("kivora_weight_age_seconds")
        self.assertIsNotNone(age)
        self.assertGreaterEqual(age, 0)

        # The counters count on between scrapes.
        replies = self.prometheus.value("kivora_weight_replies_total")
        self.assertGreater(replies, 0)
        self.wait_for("kivora_weight_replies_total", lambda v: v > replies + 1, "more replies")
        self.assertEqual(self.prometheus.value("kivora_fault_replies_total"), 0)
        self.assertIsNotNone(self.prometheus.value("kivora_weighings_total"))

        self.assertEqual(self.prometheus.value("kivora_tares_total"), 0)
        status, _ = self.station.request("POST", "/api/v1/tare", {})
        self.assertEqual(status, 202)
        self.wait_for("kivora_tares_total", lambda v: v == 1, "the tare counted")
        self.wait_for("kivora_weight_kilograms", lambda v: v is not None and abs(v) < 0.01,
                      "the weight tared")
        self.wait_for('kivora_http_requests_total{code="202"}', lambda v: v is not None and v >= 1,
                      "the tare's request counted by its code")
        self.wait_for('sum(kivora_http_requests_total{code="200"})', lambda v: v is not None and
                      v >= 1, "the scrapes' own requests")


if __name__ == "__main__":
    unittest.main(verbosity=2)
