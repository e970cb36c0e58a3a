export default function Welcome() {
  return (
    <section id="welcome" data-ready="true">
      <p>Measure your network: speed, signal, devices and Wayspan.</p>
    </section>
  );
}
