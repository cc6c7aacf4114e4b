#!/usr/bin/python3
"""The owner's side of the service's pages in headless Chromium.

  browser_pages.py confirm PAGE NAME PASSWORD [SCREENSHOT]
      opens the confirmation page the program opened (with its #CODE), signs in and presses confirm
  browser_pages.py cabinet BASE NAME PASSWORD DELETE_ID [SCREENSHOT]
      signs in to the account page, reads it, deletes one shot and disconnects the newest computer

Prints what the page showed as one JSON object.
"""
import json
import sys
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By


def start(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    # The test's certificate authority is unknown to Chromium; the server is on the loopback.
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--ignore-certificate-errors", "--user-data-dir=" + profile, "--window-size=1000,900",
                     "--lang=ru"):
        options.add_argument(argument)
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def sign_in(driver, name, password):
    driver.find_element(By.ID, "name").send_keys(name)
    driver.find_element(By.ID, "password").send_keys(password)
    driver.find_element(By.ID, "signin").click()


def shots(driver):
    return [{"id": item.get_attribute("id")[len("shot-"):],
             "thumbnail": driver.execute_script(
                 "var i = arguments[0].querySelector('img'); return i.complete ? i.naturalWidth : -1;", item)}
            for item in driver.find_elements(By.CSS_SELECTOR, "li.shot")]


def devices(driver):
    return [item.get_attribute("id")[len("device-"):]
            for item in driver.find_elements(By.CSS_SELECTOR, "li.device")]


def confirm(driver, page, name, password, screenshot=None):
    driver.get(page)
    seen = {"signInTitle": driver.title}
    sign_in(driver, name, password)
    code = driver.find_element(By.ID, "code")
    seen["url"] = driver.current_url
    seen["code"] = code.get_attribute("value")
    if screenshot:
        driver.save_screenshot(screenshot)
    driver.find_element(By.ID, "confirm").click()
    seen["title"] = driver.title
    seen["message"] = driver.find_element(By.ID, "message").text
    return seen


def cabinet(driver, base, name, password, delete_id, screenshot=None):
    driver.get(base + "/cabinet/")
    sign_in(driver, name, password)
    # Thumbnails load lazily; a page this small shows them all at once.
    driver.execute_script("window.scrollTo(0, document.body.scrollHeight)")
    driver.implicitly_wait(0)
    seen = {"title": driver.title}
    for _ in range(50):
        seen["shots"] = shots(driver)
        if all(shot["thumbnail"] > 0 for shot in seen["shots"]):
            break
        driver.execute_script("return new Promise(function (r) { setTimeout(r, 100); })")
    seen["devices"] = devices(driver)
    if screenshot:
        driver.save_screenshot(screenshot)
    driver.find_element(By.CSS_SELECTOR, "#shot-" + delete_id + " button").click()
    seen["afterDelete"] = [shot["id"] for shot in shots(driver)]
    if seen["devices"]:
        driver.find_element(By.CSS_SELECTOR, "#device-" + seen["devices"][0] + " button").click()
    seen["afterRevoke"] = devices(driver)
    return seen


def main(arguments):
    command = arguments[0]
    with tempfile.TemporaryDirectory() as profile:
        driver = start(profile)
        try:
            driver.implicitly_wait(20)
            if command == "confirm":
                seen = confirm(driver, *arguments[1:])
            elif command == "cabinet":
                seen = cabinet(driver, *arguments[1:])
            else:
                raise SystemExit("unknown command " + command)
        finally:
            driver.quit()
    print(json.dumps(seen, ensure_ascii=False))


if __name__ == "__main__":
    main(sys.argv[1:])
