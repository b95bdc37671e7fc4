import { describe, expect, it } from 'vitest';
// @ts-expect-error: a plain script of the build, without types
import { forbiddenCalls, inlineScripts } from '../scripts/check-bundle.mjs';

describe('the bundle check', () => {
  it.each([
    ['an external module script', '<script type="module" crossorigin src="/assets/index-1.js"></script>', 0],
    ['an inline script', '<script>alert(1)</script>', 1],
    ['an inline module script', '<script type="module">import "/a.js"</script>', 1],
    ['a script with a source and a body', '<script src="/a.js">x()</script>', 1],
    ['upper-case tags', '<SCRIPT>x()</SCRIPT>', 1],
  ])('%s', (_name, html, count) => {
    expect(inlineScripts(`<head>${html}</head>`)).toHaveLength(count);
  });

  it.each([
    ['eval', 'a=eval("1")', ['eval(']],
    ['new Function', 'f=new Function("return 1")', ['new Function', 'Function(']],
    ['Function called', 'f=Function("return 1")', ['Function(']],
    ['a function named like it', 'isFunction(x);typeof x=="function";', []],
    ['a method named eval', 'x.evaluate(y)', []],
  ])('%s', (_name, source, found) => {
    expect(forbiddenCalls(source)).toEqual(found);
  });
});
