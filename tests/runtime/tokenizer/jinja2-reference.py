"""Renders chat templates with Python's Jinja2 set up as the hub's Python tokenizer code sets
it up: a sandbox, trim_blocks and lstrip_blocks, loop controls, the `generation` block tag,
`tojson` keeping non-ASCII, `raise_exception` and `strftime_now` (on a fixed clock).

Reads the templates (JSON from list-templates.mjs) on stdin and the table of contexts from
the file named by the first argument; writes, as JSON on stdout, for every template the
render of each context that applies to it, or the error Jinja2 refused it with.
"""
import json
import sys
from datetime import datetime, timezone

import jinja2
from jinja2 import nodes
from jinja2.ext import Extension, loopcontrols
from jinja2.sandbox import ImmutableSandboxedEnvironment


class GenerationTag(Extension):
    """`{% generation %}…{% endgeneration %}`: renders its body."""

    tags = {"generation"}

    def parse(self, parser):
        lineno = next(parser.stream).lineno
        body = parser.parse_statements(["name:endgeneration"], drop_needle=True)
        return nodes.CallBlock(self.call_method("_body"), [], [], body).set_lineno(lineno)

    def _body(self, caller):
        return caller()


def raise_exception(message):
    raise jinja2.exceptions.TemplateError(message)


def tojson(x, ensure_ascii=False, indent=None, separators=None, sort_keys=False):
    return json.dumps(x, ensure_ascii=ensure_ascii, indent=indent, separators=separators, sort_keys=sort_keys)


def environment(clock):
    env = ImmutableSandboxedEnvironment(trim_blocks=True, lstrip_blocks=True, extensions=[GenerationTag, loopcontrols])
    env.filters["tojson"] = tojson
    env.globals["raise_exception"] = raise_exception
    env.globals["strftime_now"] = lambda format: clock.strftime(format)
    return env


def variables(context, template):
    out = {"messages": context["messages"], "add_generation_prompt": context["add_generation_prompt"]}
    if "tools" in context:
        out["tools"] = context["tools"]
    for token in ("bos_token", "eos_token"):
        if template.get(token) is not None:
            out[token] = template[token]
    return out


def applies(context, template):
    needle = context.get("only_when_the_template_mentions")
    return needle is None or needle in template["source"]


def main():
    table = json.load(open(sys.argv[1], encoding="utf-8"))
    clock = datetime.fromisoformat(table["clock"].replace("Z", "+00:00")).astimezone(timezone.utc).replace(tzinfo=None)
    env = environment(clock)
    results = []
    for template in json.load(sys.stdin):
        renders = []
        try:
            compiled = env.from_string(template["source"])
        except Exception as error:  # noqa: BLE001 - any refusal counts as one
            compiled = None
            parse_error = f"{type(error).__name__}: {error}"
        for context in table["contexts"]:
            if not applies(context, template):
                continue
            if compiled is None:
                renders.append({"context": context["name"], "error": parse_error})
                continue
            try:
                renders.append({"context": context["name"], "text": compiled.render(**variables(context, template))})
            except Exception as error:  # noqa: BLE001
                renders.append({"context": context["name"], "error": f"{type(error).__name__}: {error}"})
        results.append({**template, "renders": renders})
    json.dump(results, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
