// The policy must block eval; the page notes what happened for the test to read.
try {
  window.evalResult = eval('1 + 1');
} catch (error) {
  window.evalBlocked = String(error);
}
window.cspChecked = true;
