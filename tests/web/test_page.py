#!/usr/bin/python3
"""The page served by `kivora --headless --http`, in a headless chromium, against
kivora-sim (or a scripted controller) linked as port 1."""

import os
import re
import sys
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import station  # noqa: E402
from station import WAIT_S, Station  # noqa: E402

station.require("KIVORA_PROGRAM", "KIVORA_SIM", station.CHROMIUM, station.CHROMEDRIVER)
try:
    from selenium.common.exceptions import StaleElementReferenceException
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    station.skip("python3-selenium is missing (scripts/lib.sh installs it)")

# 1 kg, then a slow ramp (in motion all along) to 4 kg, held. Seconds count from
# the simulator's start, which comes after the page is up.
RAMP_PROFILE = "0 1\n20 1\n24 4\n"


class PageTest(unittest.TestCase):
    def setUp(self):
        self.station = Station()
        self.addCleanup(self.station.close)
        self.browser = station.browser()
        self.addCleanup(self.browser.quit)

    # -- helpers --------------------------------------------------------------

    def open_page(self):
        self.browser.get(self.station.url + "/")

    def wait(self, condition, what, timeout=WAIT_S):
        def checked(driver):
            try:
                return condition(driver)
            except StaleElementReferenceException:
                return False

        # The program's own words help when it times out.
        return WebDriverWait(self.browser, timeout, poll_frequency=0.05).until(
            checked, "timed out waiting for %s; the program said:\n%s"
            % (what, self.station.program_log()[-3000:]))

    def text(self, element_id):
        return self.browser.find_element(By.ID, element_id).text

    def shown_weight(self):
        text = self.text("weight").replace(",", "")
        try:
            return float(text)
        except ValueError:
            return None

    def wait_for_weight(self, kg, tolerance=0.005):
        self.wait(lambda d: (w := self.shown_weight()) is not None and abs(w - kg) <= tolerance,
                  "the page to show %s kg" % kg)

    def fresh(self):
        """Whether the weight is drawn green, as a fresh one is (grey otherwise)."""
        color = self.browser.find_element(By.ID, "weight").value_of_css_property("color")
        return color == "rgba(0, 255, 0, 1)"

    def visible(self, element_id):
        return self.browser.find_element(By.ID, element_id).is_displayed()

    def field(self, key):
        """A set value's field, found by its label as a person would."""
        label = self.browser.find_element(By.XPATH, "//label[contains(., '%s')]" % key)
        return self.browser.find_element(By.ID, label.get_attribute("for"))

    def record_announcements(self):
        """Keeps every text the screen readers' live region is given."""
        self.browser.execute_script("""
            window.announced = [];
            new MutationObserver(() => announced.push(document.getElementById('announce').textContent))
              .observe(document.getElementById('announce'),
                       {childList: true, characterData: true, subtree: true});""")

    # -- tests ----------------------------------------------------------------

    def test_weight_follows_the_scale_and_tare_zeroes_it(self):
        self.station.start_program()
        self.open_page()
        self.record_announcements()
        self.station.start_sim("--seed", "7", profile=RAMP_PROFILE)

        self.wait_for_weight(1.0)
        self.assertRegex(self.text("weight"), r"^1\.000$", "three decimals: the division 0.001")
        self.wait(lambda d: self.text("stable") == "stable", "stable at 1 kg")
        self.assertTrue(self.fresh())
        self.assertFalse(self.visible("zero"))
        self.assertEqual(self.text("connection"), "Controller connected")
        self.wait(lambda d: self.text("stable") == "in motion", "in motion on the ramp")
        self.wait_for_weight(4.0)
        self.wait(lambda d: self.text("stable") == "stable", "stable at 4 kg")

        # The trend drew both loads, from the events.
        figures = self.text("trend-figures")
        self.assertRegex(figures, r"Min 1\.00\d")
        self.assertRegex(figures, r"Max 4\.000")
        self.assertTrue(self.browser.execute_script("""
            const c = document.getElementById('trend');
            const pixels = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
            for (let i = 1; i < pixels.length; i += 4)
              if (pixels[i] > 180 && pixels[i - 1] < 80) return true;  // the green line
            return false;"""), "the trend's line is drawn")

        # The weighing at 4 kg heads the table; the one at 1 kg follows it.
        self.wait(lambda d: re.search(r"4\.000", self.first_weighing()), "the 4 kg weighing")
        rows = self.browser.find_elements(By.CSS_SELECTOR, "#weighings tr")
        self.assertIn("stable", rows[0].text)
        self.assertTrue(any("1.000" in row.text for row in rows[1:]), [r.text for r in rows])

        # The live region heard stable weights only, each once.
        announced = self.browser.execute_script("return window.announced")
        self.assertIn("4.000 kg, stable", announced)
        self.assertTrue(all(a.endswith(", stable") for a in announced), announced)
        self.assertLess(len(announced), 10, announced)

        tare = self.browser.find_element(By.ID, "tare")
        self.assertTrue(tare.is_enabled())
        tare.click()
        self.wait(lambda d: self.text("tare-result") == "Tare sent.", "the tare taken")
        self.wait_for_weight(0.0, tolerance=0.0005)
        self.assertEqual(self.text("weight"), "0.000")
        self.wait(lambda d: self.visible("zero") and self.text("zero") == "→0←", "centre of zero")
        self.assertIs(self.station.get_json("/api/v1/state")["zero"], True)

    def first_weighing(self):
        rows = self.browser.find_elements(By.CSS_SELECTOR, "#weighings tr")
        return rows[0].text if rows else ""

    def test_tare_waits_for_a_controller(self):
        self.station.start_program()
        self.open_page()
        self.wait(lambda d: self.text("connection") == "No controller", "no controller")
        for button in ("tare", "read", "send"):
            self.assertFalse(self.browser.find_element(By.ID, button).is_enabled(), button)
        self.assertFalse(self.fresh())
        # The status line is the program's own.
        self.wait(lambda d: self.text("status") == self.station.get_json("/api/v1/state")["status"]
                  and self.text("status") != "", "the status line's text")

        self.station.start_sim("--load", "2.5", "--seed", "3")
        self.wait(lambda d: self.browser.find_element(By.ID, "tare").is_enabled(), "TARE enabled")
        self.wait_for_weight(2.5, tolerance=0.05)
        self.assertTrue(self.fresh())
        self.assertRegex(self.text("status"), r"^(Found: OK|COM:1 Baud:9600 .*|STime:.*)$")

    def test_a_read_only_page_says_why_it_may_not_write(self):
        self.station.start_sim("--load", "2", "--seed", "4")
        self.station.start_program("--http-read-only")
        self.open_page()
        tare = self.browser.find_element(By.ID, "tare")
        self.wait_for_weight(2.0, tolerance=0.05)
        # The state says this client may not write: TARE is grey from the start.
        self.wait(lambda d: "read only" in self.text("tare-result"), "why it may not write")
        self.assertFalse(tare.is_enabled())
        self.assertFalse(self.browser.find_element(By.ID, "send").is_enabled())
        self.assertTrue(self.browser.find_element(By.ID, "read").is_enabled())
        self.wait_for_weight(2.0, tolerance=0.05)  # nothing was tared

    def test_set_values_are_read_sent_and_refused_by_name(self):
        self.station.start_sim("--load", "1", "--seed", "5")
        self.station.start_program()
        self.open_page()
        read = self.browser.find_element(By.ID, "read")
        self.wait(lambda d: read.is_enabled(), "Read enabled")
        read.click()
        self.wait(lambda d: self.field("SV01").get_attribute("value") == "10", "SV01 read")
        self.assertEqual(self.field("SV02").get_attribute("value"), "1")
        self.assertTrue(self.field("SV07").is_displayed(), "the simulator has a division")
        self.assertEqual(self.field("SV07").get_attribute("value"), "0.001")
        self.assertEqual(self.field("SV08").get_attribute("value"), "1")

        # Typed in the browser's format (en-US here), as a person would.
        sv03 = self.field("SV03")
        sv03.clear()
        sv03.send_keys("1,250.5")
        self.browser.find_element(By.ID, "send").click()
        self.wait(lambda d: self.text("setvalues-result") == "Send: done.", "the values sent")
        self.assertEqual(self.station.get_json("/api/v1/setvalues")["SV03"], 1250.5)

        refusals = [
            # (field, typed, refused by): the page itself, or the program
            ("SV04", "5 kg", "page"),
            ("SV03", "-2", "program"),
            ("SV01", "0", "program"),
        ]
        for key, typed, by in refusals:
            with self.subTest(key=key, typed=typed):
                self.field(key).clear()
                self.field(key).send_keys(typed + Keys.ENTER)  # Enter sends, as Send does
                self.wait(lambda d: key in self.text("setvalues-result")
                          and self.field(key).get_attribute("aria-invalid") == "true",
                          "the refusal naming " + key)
                self.assertEqual(self.browser.switch_to.active_element, self.field(key))
                for other in ("SV01", "SV02", "SV03", "SV04", "SV05", "SV06"):
                    if other != key:
                        self.assertIsNone(self.field(other).get_attribute("aria-invalid"))
                if by == "page":
                    self.assertIn("nothing was sent", self.text("setvalues-result"))
                self.field(key).clear()
                self.field(key).send_keys("0" if key != "SV01" else "10")
        self.assertEqual(self.station.get_json("/api/v1/setvalues")["SV03"], 1250.5,
                         "a refused value changes nothing")

    def test_page_reconnects_after_the_program_restarts(self):
        self.station.start_sim("--load", "2.5", "--seed", "9")
        self.station.start_program()
        self.open_page()
        self.wait_for_weight(2.5, tolerance=0.05)
        self.wait(lambda d: self.fresh(), "a fresh weight")

        self.station.stop_program()
        self.wait(lambda d: self.browser.find_element(By.ID, "connection").get_attribute(
            "data-state") == "lost", "the page to see the program gone")
        self.assertFalse(self.fresh(), "the weight greys")
        self.assertFalse(self.browser.find_element(By.ID, "tare").is_enabled())

        self.station.start_program()
        self.wait(lambda d: self.text("connection") == "Controller connected", "reconnected")
        self.wait(lambda d: self.fresh() and self.shown_weight() is not None, "weights again")
        self.wait(lambda d: self.browser.find_element(By.ID, "tare").is_enabled(), "TARE again")

    def test_controller_and_settings_text_is_shown_as_text(self):
        markup = 'ERR: <img src=x onerror="document.title=\'owned\'"><b>bold</b> & "x"'
        # The settings name is the program's name: markup there too.
        self.station.close()
        self.station = Station(name="scale<i>7")
        self.addCleanup(self.station.close)
        self.station.script_controller(
            lambda command: {"AT": "OK", "PV01?": markup}.get(command))
        self.station.start_program()
        self.open_page()
        self.wait(lambda d: self.text("fault") == markup, "the controller's line")
        self.assertEqual(self.text("scale"), "scale<i>7")
        self.assertIn(markup, self.text("status"))
        self.assertEqual(self.browser.find_elements(By.CSS_SELECTOR, "#fault *, #status *, h1 *"),
                         [])
        self.assertEqual(self.browser.find_elements(By.CSS_SELECTOR, "body img, body b, body i"),
                         [])
        self.assertFalse(self.fresh(), "a fault is no weight")
        self.assertEqual(self.browser.find_element(By.ID, "fault").value_of_css_property("color"),
                         "rgba(255, 107, 107, 1)")
        self.assertNotEqual(self.browser.title, "owned")


class PageLogicTest(unittest.TestCase):
    """The page's pure parts, in the browser that runs them, and what it says
    to keyboards and screen readers. One program, no controller."""

    @classmethod
    def setUpClass(cls):
        cls.station = Station()
        cls.addClassCleanup(cls.station.close)
        cls.station.start_program()
        cls.browser = station.browser()
        cls.addClassCleanup(cls.browser.quit)
        cls.browser.get(cls.station.url + "/")

    def call(self, function, *arguments):
        return self.browser.execute_async_script("""
            const [name, args, done] = [arguments[0], arguments[1], arguments[2]];
            import('/app.js').then((m) => done(m[name](...args)), (e) => done('error: ' + e));""",
                                                 function, list(arguments))

    def test_numbers_typed_in_the_locales_format(self):
        cases = [
            ("en-US", "1.5", 1.5),
            ("en-US", " 1,000.25 ", 1000.25),
            ("en-US", "-0.001", -0.001),
            ("en-US", ".5", 0.5),
            ("en-US", "1e3", 1000),
            ("en-US", "1,5", None),       # a group of one digit
            ("en-US", "1.2.3", None),
            ("en-US", "5 kg", None),
            ("en-US", "", None),
            ("en-US", "-", None),
            ("en-US", "1e999", None),
            ("de-DE", "1,5", 1.5),
            ("de-DE", "1.000,5", 1000.5),
            ("de-DE", "1.5", None),
            ("fr-FR", "1\u202f000,5", 1000.5),
            ("fr-FR", "1 000,5", 1000.5),  # a plain space for the narrow one
            ("de-CH", "1'000.5", 1000.5),
            ("ar-EG", "\u0661\u066b\u0665", 1.5),  # Arabic-Indic digits and point
        ]
        for locale, text, expected in cases:
            with self.subTest(locale=locale, text=text):
                self.assertEqual(self.call("parseNumber", text, locale), expected)

    def test_weights_with_the_divisions_decimals(self):
        cases = [
            (12.5, 0.001, "en-US", "12.500"),
            (12.34, 0.02, "en-US", "12.34"),
            (1234.5, 0.5, "en-US", "1,234.5"),
            (12, 5, "en-US", "12"),
            (0.00004, 0.0001, "en-US", "0.0000"),
            (-0.0004, 0.001, "en-US", "0.000"),  # never "-0.000"
            (-2.5, 0.001, "de-DE", "-2,500"),
            (12.5, 0, "en-US", "12.500"),        # no division: the controller's default
        ]
        for value, division, locale, shown in cases:
            with self.subTest(value=value, division=division, locale=locale):
                decimals = self.call("decimalsOf", division)
                self.assertEqual(self.call("formatWeight", value, decimals, locale), shown)

    def test_every_control_is_named_and_reached_by_keyboard(self):
        controls = self.browser.find_elements(By.CSS_SELECTOR, "button, input")
        for control in controls:
            if control.is_displayed():
                self.assertTrue(control.accessible_name, control.get_attribute("outerHTML"))
        self.assertRegex(self.browser.find_element(By.ID, "SV01").accessible_name,
                         r"^SV01 Sensor typ \(kg\)$")
        live = self.browser.find_elements(By.CSS_SELECTOR, "[aria-live]")
        self.assertEqual([e.get_attribute("id") for e in live], ["announce"])
        self.assertEqual(self.browser.find_element(By.ID, "weight").get_attribute("aria-live"),
                         None)
        # Tab walks the enabled controls in reading order.
        expected = [c.get_attribute("id") for c in controls if c.is_displayed() and c.is_enabled()]
        self.assertIn("SV01", expected)
        self.browser.find_element(By.TAG_NAME, "body").click()
        reached = []
        for _ in expected:
            self.browser.switch_to.active_element.send_keys(Keys.TAB)
            reached.append(self.browser.switch_to.active_element.get_attribute("id"))
        self.assertEqual(reached, expected)

    def test_page_loads_nothing_from_elsewhere(self):
        resources = self.browser.execute_script(
            "return performance.getEntriesByType('resource').map(r => r.name)"
            ".concat([location.href])")
        for url in resources:
            self.assertTrue(url.startswith(self.station.url + "/"), url)
        errors = [entry for entry in self.browser.get_log("browser")
                  if entry["level"] == "SEVERE" and "favicon.ico" not in entry["message"]]
        self.assertEqual(errors, [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
